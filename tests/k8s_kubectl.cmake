# The real client kubectl against the fake Kubernetes API server of the
# client's tests (tests/peers/k8sfake.py), over TLS with a bearer token.
add_test(NAME k8s.kubectl.fake_server
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/peers/k8s_kubectl.sh ${CMAKE_BINARY_DIR}/peers/k8s/kubectl)
set_tests_properties(k8s.kubectl.fake_server PROPERTIES TIMEOUT 300)
