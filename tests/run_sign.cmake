# Signing from a template script run by the host: the engine loads the
# netagent extension by name and prints a SHA-256 digest and an HMAC-SHA-256
# (RFC 4231 test case 2) in Base64.

xu_run_script(sign_digests SCRIPT ${CMAKE_SOURCE_DIR}/examples/sign.xus EXPECTED
"s4Hn/sZT/Dq5sXgnI2a4rIf+2NMcsl7R0OHzMYZEyJw=
W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=

")

# AES through the host: the bytes openssl gives for the same text, key and
# vector (the key's first 8 bytes), and decrypt turning them back.
xu_run_script(aes_known_answer SOURCE [=[<%
string text = "stored bytes depend on this format, block after block" %><%
declare Data sealed = text.encrypt("aes", "0123456789abcdef") %><%
string line = sealed.base64Encode() %><%
System.println(line) %><%
line = String.decrypt(sealed, "aes", "0123456789abcdef") %><%
System.println(line) %>]=] EXPECTED
"UtamxUwNCSsLoptsoZiaTtHNHkHNApujt0L1lcTCDwhY+7IOwAgKOtM5yN+3LRMch4NjpJs=
stored bytes depend on this format, block after block
")
