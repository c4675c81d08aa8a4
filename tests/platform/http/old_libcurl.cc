// A stand-in for a libcurl too old for the connector (the 7.81.0 of Ubuntu
// 22.04). It has nothing but its version: the loader asks for that before
// anything else, and a stand-in that needed more would show it did not.
#include <curl/curl.h>

extern "C" curl_version_info_data* curl_version_info(CURLversion /*stamp*/) {
  static curl_version_info_data data = [] {
    curl_version_info_data info{};
    info.version = "7.81.0";
    info.version_num = 0x075100;
    return info;
  }();
  return &data;
}
