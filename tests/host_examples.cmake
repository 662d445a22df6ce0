# The host programs of examples/host run against the tests' loopback peers
# (tests/host_examples/run_example.py starts the peer, runs the program and
# checks its exit status, output and what the peer saw).
set(XU_HOSTEX_DIR ${CMAKE_CURRENT_SOURCE_DIR}/host_examples)
set(XU_HOSTEX_RUN python3 ${XU_HOSTEX_DIR}/run_example.py)
set(XU_HOSTEX_TEMPLATE ${CMAKE_SOURCE_DIR}/examples/host/job-template.yaml)

# The Consul tests' fake agent as a program.
add_executable(xufakeconsul ${XU_HOSTEX_DIR}/fakeconsul_main.cc
               ${CMAKE_SOURCE_DIR}/xuconsul/tests/fakeagent.cc)
target_include_directories(xufakeconsul PRIVATE ${CMAKE_SOURCE_DIR}/xuconsul/tests)
target_link_libraries(xufakeconsul PRIVATE xutestsupport)
# What the fake nvcc hands out as the build of host_cudajit's source.
add_library(host_fake_scale MODULE ${XU_HOSTEX_DIR}/fake_scale.c)

# xu_host_example_test(NAME [PROPERTY value]... RUN driver options -- program args)
function(xu_host_example_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "FIXTURE" "RUN")
  add_test(NAME host_example.${name} COMMAND ${XU_HOSTEX_RUN} ${T_RUN})
  set_tests_properties(host_example.${name} PROPERTIES TIMEOUT 180)
  if(T_FIXTURE)
    set_tests_properties(host_example.${name} PROPERTIES FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
endfunction()

# ---- HTTP client: a GET and a POST
set(echo --peer "python3 ${XU_HOSTEX_DIR}/echo_peer.py")
set(loopback "http://127\\.0\\.0\\.1:[0-9]+")
xu_host_example_test(httpc.get_and_post RUN ${echo}
  --out "^GET ${loopback}/get: 200\n\\{\"method\": \"GET\", \"path\": \"/get\"\\}$"
  --out "^POST ${loopback}/post: 200$"
  --out "\"data\": \"\\{\\\\\"greeting\\\\\": \\\\\"hello from xu\\\\\"\\}\""
  --out "\"type\": \"application/json\""
  -- $<TARGET_FILE:host_httpc> http://127.0.0.1:@PORT@)
# nginx answers a POST to a static file with 405: the host says so and fails.
xu_host_example_test(httpc.nginx FIXTURE nginx RUN
  --nginx-env ${CMAKE_BINARY_DIR}/peers/nginx/nginx.env --exit 1
  --out "^GET ${loopback}/hello\\.txt: 200\nhello from nginx$"
  --out "^POST ${loopback}/hello\\.txt: 405$"
  --err "host_httpc: POST ${loopback}/hello\\.txt was answered with 405"
  -- $<TARGET_FILE:host_httpc> http://127.0.0.1:@PORT@ /hello.txt /hello.txt)
xu_host_example_test(httpc.nothing_listens RUN --closed-port --exit 1
  --err "host_httpc: GET ${loopback}/get: could not connect \\(status 0x80bfc852\\)"
  -- $<TARGET_FILE:host_httpc> http://127.0.0.1:@PORT@)
# A server that never answers, and one that sends more than the host takes:
# each ends the request, nothing hangs.
xu_host_example_test(httpc.silent_server RUN
  --peer "$<TARGET_FILE:xubadpeer> request silence" --exit 1 --timeout 30
  --err "GET ${loopback}/get: no answer in time \\(status 0x80bfcc17\\)"
  -- $<TARGET_FILE:host_httpc> --timeout 500 http://127.0.0.1:@PORT@)
set(header "HTTP/1.1 200 OK\\r\\nContent-Length: 4000000\\r\\n\\r\\n")
xu_host_example_test(httpc.endless_body RUN
  --peer "$<TARGET_FILE:xubadpeer> request 'send:${header}' sized:4000000" --exit 1
  --err "the body is larger than this host takes"
  -- $<TARGET_FILE:host_httpc> http://127.0.0.1:@PORT@)
xu_host_example_test(httpc.usage RUN --exit 2 --err "^usage: host_httpc "
  -- $<TARGET_FILE:host_httpc>)

# ---- Consul: register a service, read a key
set(agent --peer "$<TARGET_FILE:xufakeconsul> --token s3cret --key app/greeting=hello")
set(service web1 10.0.0.5 8080)
xu_host_example_test(consul.register_and_read RUN ${agent} --env CONSUL_TOKEN=s3cret
  --out "^agent http://127\\.0\\.0\\.1:[0-9]+, with a token$"
  --out "^registered service web1 at 10\\.0\\.0\\.5:8080$"
  --out "^app/greeting = hello$" --out "^deregistered service web1$"
  --peer-has "^PUT /v1/agent/service/register\\?token=s3cret .*\"id\": *\"web1\""
  --peer-has "^PUT /v1/agent/service/register.*\"address\": *\"10\\.0\\.0\\.5\", *\"port\": *8080"
  --peer-has "^GET /v1/kv/app/greeting\\?token=s3cret "
  --peer-has "^PUT /v1/agent/service/deregister/web1\\?token=s3cret "
  -- $<TARGET_FILE:host_consul> http://127.0.0.1:@PORT@ ${service} app/greeting)
xu_host_example_test(consul.wrong_token RUN ${agent} --env CONSUL_TOKEN=guess --exit 1
  --err "host_consul: register the service: the agent refused the token \\(status 0x96ffe001\\)"
  --not-out "registered"
  -- $<TARGET_FILE:host_consul> http://127.0.0.1:@PORT@ ${service} app/greeting)
# A missing key fails the run, and the service is deregistered all the same.
xu_host_example_test(consul.missing_key RUN ${agent} --env CONSUL_TOKEN=s3cret --exit 1
  --err "host_consul: read the key: no such key \\(status 0x96ffe003\\)"
  --out "^deregistered service web1$"
  -- $<TARGET_FILE:host_consul> http://127.0.0.1:@PORT@ ${service} app/none)
xu_host_example_test(consul.nothing_listens RUN --closed-port --exit 1
  --err "host_consul: register the service: the agent could not be reached or failed"
  -- $<TARGET_FILE:host_consul> http://127.0.0.1:@PORT@ ${service} app/greeting)

# ---- Kubernetes: a job from the template
set(k8sfake --k8s-fake ${CMAKE_CURRENT_SOURCE_DIR}/peers/k8sfake.py)
set(k8scerts --k8s-tls ${CMAKE_BINARY_DIR}/peers/k8s/certs)
# Local mode: the job is created, polled until the fake completes it, and
# deleted when the host lets it go.
xu_host_example_test(kube.local_job_runs_to_completion RUN ${k8sfake} --advance ns/hello
  --out "^created job hello in namespace ns$"
  --out "^job hello: active 0, succeeded 1, failed 0$" --out "^deleting job hello$"
  --peer-has "\"method\": \"POST\", \"path\": \"/apis/batch/v1/namespaces/ns/jobs\""
  --peer-has "image: (\\\\\")?busybox:1\\.36"
  --peer-has "args: \\[\\\\\"echo\\\\\", \\\\\"hi there\\\\\"\\]"
  --peer-has "\"method\": \"DELETE\", \"path\": \"/apis/batch/v1/namespaces/ns/jobs/hello\""
  -- $<TARGET_FILE:host_kube> --local --wait 20 localhost @PORT@ ns ${XU_HOSTEX_TEMPLATE}
     name=hello image=busybox:1.36 "message=hi there")
# In a cluster: TLS checked against the service account's CA, its token sent.
xu_host_example_test(kube.service_account RUN ${k8sfake} ${k8scerts} --k8s-token sa-token
  --service-account ns:sa-token --setting "k8s.serviceAccountDir = @DIR@/sa"
  --out "^created job tls-job in namespace ns$"
  --out "^job tls-job: active 0, succeeded 0, failed 0$"
  --peer-has "\"authorization\": \"Bearer sa-token\""
  -- $<TARGET_FILE:host_kube> localhost @PORT@ ns ${XU_HOSTEX_TEMPLATE}
     name=tls-job image=busybox)
xu_host_example_test(kube.refused_token RUN ${k8sfake} ${k8scerts} --k8s-token sa-token
  --service-account ns:other --setting "k8s.serviceAccountDir = @DIR@/sa" --exit 1
  --err "host_kube: create the job: the API server refused the request"
  --not-out "created job"
  -- $<TARGET_FILE:host_kube> localhost @PORT@ ns ${XU_HOSTEX_TEMPLATE} name=j image=busybox)
xu_host_example_test(kube.missing_template RUN ${k8sfake} --exit 1
  --err "host_kube: create the job: the template file does not exist"
  -- $<TARGET_FILE:host_kube> --local localhost @PORT@ ns @DIR@/no-such.yaml name=j)

# ---- CUDA compile: the fake nvcc hands out fake_scale.c's build
set(fake_nvcc ${CMAKE_SOURCE_DIR}/xucudajit/tests/fake_nvcc.sh)
set(nvcc_settings --setting "CUDA.NVCC = ${fake_nvcc}" --setting "CUDA.LIBCUDART = /nowhere")
xu_host_example_test(cudajit.fake_nvcc RUN ${nvcc_settings}
  --env FAKE_NVCC_LIBRARY=$<TARGET_FILE:host_fake_scale> --env FAKE_NVCC_OUTPUT=both
  --out "^built /.*/scale_[A-Za-z0-9]+\\.so$" --out "^scaled by 2\\.5: 2\\.5 5 7\\.5 10$"
  --err "to output" --err "to error"
  -- $<TARGET_FILE:host_cudajit>)
xu_host_example_test(cudajit.compile_fails RUN ${nvcc_settings} --env FAKE_NVCC_EXIT=1 --exit 1
  --err "host_cudajit: the compile failed" --not-out "built"
  -- $<TARGET_FILE:host_cudajit>)
# CUDA_HOME names the installation when CUDA.NVCC is not set.
set(XU_HOSTEX_CUDA ${CMAKE_CURRENT_BINARY_DIR}/host_examples/cuda)
file(MAKE_DIRECTORY ${XU_HOSTEX_CUDA}/bin)
configure_file(${fake_nvcc} ${XU_HOSTEX_CUDA}/bin/nvcc COPYONLY USE_SOURCE_PERMISSIONS)
xu_host_example_test(cudajit.cuda_home RUN --env CUDA_HOME=${XU_HOSTEX_CUDA}
  --env FAKE_NVCC_LIBRARY=$<TARGET_FILE:host_fake_scale> --env FAKE_NVCC_LOG=@DIR@/argv
  --out "^scaled by 2\\.5: 2\\.5 5 7\\.5 10$"
  -- $<TARGET_FILE:host_cudajit>)
if(XU_NVCC)
  # The installation's nvcc builds it; without a GPU the launcher reports
  # the runtime's error instead of scaling.
  xu_host_example_test(cudajit.real_nvcc RUN --setting "CUDA.NVCC = ${XU_NVCC}"
    --setting "CUDA.LIBCUDART = ${XU_CUDART}" --exit 0,1 --timeout 150
    --out "^built /.*/scale_[A-Za-z0-9]+\\.so$"
    -- $<TARGET_FILE:host_cudajit>)
endif()

# ---- GPU API: the scripted runtime of its tests, and the installed one
if(TARGET host_mgpu)
  xu_host_example_test(mgpu.fake_runtime RUN
    --env LD_LIBRARY_PATH=$<TARGET_FILE_DIR:xumgpu_fakecudart>
    --out "^2 GPUs\nGPU 0: 4000 bytes of memory, 1000 free\nGPU 1: 4000 bytes of memory, 1000 free$"
    -- $<TARGET_FILE:host_mgpu>)
  xu_host_example_test(mgpu.installed_runtime RUN
    --out "^(No GPU: .+|[0-9]+ GPUs?)$"
    -- $<TARGET_FILE:host_mgpu>)
endif()

# ---- C++ support library
xu_host_example_test(xucpp RUN
  --out "^caught XUExcept 0x803fc002: example pool: xuPool::allocate\\(\\.\\.\\.\\)$"
  --out "^heap_string: grüße, from the pool \\(22 bytes\\)$"
  -- $<TARGET_FILE:host_xucpp>)
