# Signing from a template script run by the host: the engine loads the
# netagent extension by name and prints a SHA-256 digest and an HMAC-SHA-256
# (RFC 4231 test case 2) in Base64.

xu_run_script(sign_digests SCRIPT ${CMAKE_SOURCE_DIR}/examples/sign.xus EXPECTED
"s4Hn/sZT/Dq5sXgnI2a4rIf+2NMcsl7R0OHzMYZEyJw=
W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=

")
