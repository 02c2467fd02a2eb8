# The web client is built by Vite into build/client; the shell embeds that folder.
# Test builds also produce build/e2e-client, the same client pointed at the test
# ports of the stand-in services, which the browser journeys serve.
find_program(NPM_EXECUTABLE npm REQUIRED)

file(GLOB_RECURSE QUORVEL_CLIENT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/client/*
  ${CMAKE_SOURCE_DIR}/assets/*)
list(FILTER QUORVEL_CLIENT_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

function(quorvel_client_build target out_dir base_api base_ws chat_api chat_ws cdn sign_up)
  set(stamp ${CMAKE_BINARY_DIR}/${target}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/${target}-licenses.json
    COMMAND ${CMAKE_COMMAND} -E env
      QUORVEL_BASE_API_URL=${base_api}
      QUORVEL_BASE_WS_URL=${base_ws}
      QUORVEL_CHAT_API_URL=${chat_api}
      QUORVEL_CHAT_WS_URL=${chat_ws}
      QUORVEL_CDN_BASE_URL=${cdn}
      QUORVEL_WEB_SIGN_UP_URL=${sign_up}
      QUORVEL_CLIENT_OUT_DIR=${out_dir}
      QUORVEL_CLIENT_LICENSES=${CMAKE_BINARY_DIR}/${target}-licenses.json
      ${NPM_EXECUTABLE} run --silent build -- --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${QUORVEL_CLIENT_SOURCES}
      ${CMAKE_SOURCE_DIR}/vite.config.ts
      ${CMAKE_SOURCE_DIR}/package.json
      ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Building the web client into ${out_dir}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()

set(QUORVEL_CLIENT_DIR ${CMAKE_BINARY_DIR}/client)
set(QUORVEL_CLIENT_STAMP ${CMAKE_BINARY_DIR}/client.stamp)
quorvel_client_build(client ${QUORVEL_CLIENT_DIR}
  ${BASE_API_URL} ${BASE_WS_URL} ${CHAT_API_URL} ${CHAT_WS_URL} ${CDN_BASE_URL} "${WEB_SIGN_UP_URL}")

if(QUORVEL_TEST_HOOKS)
  # Ports of the stand-in services during browser journeys (see tests/e2e/support).
  set(QUORVEL_E2E_CORE_PORT 18787 CACHE STRING "Core service port in browser journeys")
  set(QUORVEL_E2E_CHAT_PORT 18788 CACHE STRING "Chat service port in browser journeys")
  set(QUORVEL_E2E_CDN_PORT 18789 CACHE STRING "CDN port in browser journeys")
  # The journeys and benchmarks read the ports back from here, so two build
  # directories configured with other ports can run their suites side by side.
  file(WRITE ${CMAKE_BINARY_DIR}/journey-ports.json
    "{\"core\": ${QUORVEL_E2E_CORE_PORT}, \"chat\": ${QUORVEL_E2E_CHAT_PORT}, \"cdn\": ${QUORVEL_E2E_CDN_PORT}}\n")
  quorvel_client_build(e2e-client ${CMAKE_BINARY_DIR}/e2e-client
    http://127.0.0.1:${QUORVEL_E2E_CORE_PORT} ws://127.0.0.1:${QUORVEL_E2E_CORE_PORT}/ws
    http://127.0.0.1:${QUORVEL_E2E_CHAT_PORT} ws://127.0.0.1:${QUORVEL_E2E_CHAT_PORT}/ws
    http://127.0.0.1:${QUORVEL_E2E_CDN_PORT} "${WEB_SIGN_UP_URL}")
  add_dependencies(e2e-client client)
endif()
