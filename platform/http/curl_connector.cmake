# The libcurl connector. libcurl is loaded with dlopen at run time, so only
# its headers are used here and nothing links it.
add_library(repkit_http_curl STATIC curl_connector.cc)
target_include_directories(repkit_http_curl PRIVATE
  $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(repkit_http_curl PUBLIC repkit_errors repkit_text
  PRIVATE repkit_warnings ${CMAKE_DL_LIBS})
