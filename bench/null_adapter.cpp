// An adapter that answers every D2XX call at once and returns zeros for every
// read, so that a benchmark times the system's own work and not a model's.
#include <cstring>

#include "link/d2xx.h"

extern "C" {

FT_STATUS FT_API FT_GetLibraryVersion(uint32_t* version) {
  *version = 0;
  return FT_OK;
}
FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t* device_count) {
  *device_count = 0;
  return FT_OK;
}
FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE*, uint32_t* device_count) {
  *device_count = 0;
  return FT_OK;
}
FT_STATUS FT_API FT_OpenEx(void*, uint32_t, FT_HANDLE*) { return FT_DEVICE_NOT_FOUND; }
FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE, uint8_t) { return FT_OK; }
FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE, uint8_t* milliseconds) {
  *milliseconds = 2;
  return FT_OK;
}
FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE, uint32_t, uint32_t) { return FT_OK; }
FT_STATUS FT_API FT_SetBitMode(FT_HANDLE, uint8_t, uint8_t) { return FT_OK; }
FT_STATUS FT_API FT_Write(FT_HANDLE, void*, uint32_t count, uint32_t* written) {
  *written = count;
  return FT_OK;
}
FT_STATUS FT_API FT_Read(FT_HANDLE, void* buffer, uint32_t count, uint32_t* got) {
  std::memset(buffer, 0, count);
  *got = count;
  return FT_OK;
}
FT_STATUS FT_API FT_Close(FT_HANDLE) { return FT_OK; }
void host_sleep_ms(uint32_t) {}

}  // extern "C"
