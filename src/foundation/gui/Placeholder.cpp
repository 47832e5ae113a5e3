// Placeholder until the first unit of this library lands.
