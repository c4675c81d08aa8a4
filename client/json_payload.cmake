# The removal payload and its JSON writing context.
add_library(repkit_client_json remove_request_payload.cc repkit_json_context.cc)
target_link_libraries(repkit_client_json PUBLIC repkit_json repkit_errors
                      PRIVATE repkit_warnings)
