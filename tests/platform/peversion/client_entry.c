/* The entry point of the real images the version reader is checked against. */
int start(void)
{
    return 0;
}
