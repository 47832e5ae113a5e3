# Writes a development install.ini with freshly drawn secrets (cmake -DOUT=path -P this file).
# An existing file is kept, so the keys stay stable between builds of one tree.
if(EXISTS "${OUT}")
  return()
endif()
function(draw_hex var nbytes)
  execute_process(COMMAND openssl rand -hex ${nbytes} OUTPUT_VARIABLE hex
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl rand failed")
  endif()
  string(TOUPPER "${hex}" hex)
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()
draw_hex(KEY_A 8)
draw_hex(KEY_B 8)
draw_hex(ARC_PREFIX 8)
draw_hex(ARC_SUFFIX 8)
draw_hex(SUPPORT_CODE 4)
draw_hex(SFTP_ACCOUNT 4)
string(TOLOWER "${SFTP_ACCOUNT}" SFTP_ACCOUNT)
file(WRITE "${OUT}.tmp"
"; Development installation settings, drawn by the build. Not for production use.\r
[Keys]\r
KeyA=${KEY_A}\r
KeyB=${KEY_B}\r
[Archive]\r
PasswordPrefix=${ARC_PREFIX}\r
PasswordSuffix=${ARC_SUFFIX}\r
[Support]\r
OverrideCode=${SUPPORT_CODE}\r
[SFTPTest]\r
; The SFTP test account: one text that is both its user name and its password.\r
Account=${SFTP_ACCOUNT}\r
; Trusted keys of release files (the base64 line of a minisign public key; comma-separated):\r
; [Release]\r
; PublicKeys=RW...\r
; Root certificates for HTTPS downloads (PEM file; default: the system's store):\r
; [Download]\r
; CaBundle=/path/to/roots.pem\r
; Known host keys of the SFTP test server (OpenSSH format; default: known_hosts here):\r
; [SFTPTest]\r
; KnownHosts=known_hosts\r
; Optional overrides of the built-in addresses (remove the leading semicolons to use them):\r
; [Hosts]\r
; DirectorAddress=director host name (also the default FTP host)\r
; LegacyDirectorAddress=IPv4 address used before 16 April 2018\r
; RetiredDirectorAddresses=IPv4 addresses, comma-separated, that read as the default\r
; WebAddress=https://download site/ (ends with a slash)\r
")
file(RENAME "${OUT}.tmp" "${OUT}")
