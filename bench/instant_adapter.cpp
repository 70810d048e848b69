#include "bench/instant_adapter.h"

#include <cstring>

#include "link/d2xx.h"

namespace {

// One high-speed dual-channel chip, listed as its first channel only.
constexpr uint32_t LIBRARY_VERSION = 0x00030216;
constexpr uint32_t DEVICE_TYPE_2232H = 6;
constexpr uint32_t DEVICE_ID = 0x04036010;
constexpr uint32_t DEVICE_LOCATION = 0x2111;
constexpr char DEVICE_SERIAL[] = "BENCH0001A";
constexpr char DEVICE_DESCRIPTION[] = "Instant adapter A";

int open_channel = 0;  // its address is the handle
bool device_open = false;

struct Replayer {
  const std::vector<WireCall>* calls = nullptr;
  Replay mode = Replay::CHECKED;
  // The reads alone, for the timed modes: their bytes end to end.
  std::vector<uint8_t> reply_bytes;
  std::vector<uint32_t> reply_lengths;

  size_t next_call = 0;
  size_t next_read = 0;
  size_t next_reply_byte = 0;
  uint64_t calls_made = 0;
  uint64_t first_stray = 0;

  void stray() {
    if (first_stray == 0) first_stray = calls_made;
  }

  // CHECKED: the next recorded call, when it is of this kind; else nullptr.
  const WireCall* expect(WireCall::Kind kind) {
    ++calls_made;
    if (calls == nullptr || next_call >= calls->size() || (*calls)[next_call].kind != kind) {
      stray();
      return nullptr;
    }
    return &(*calls)[next_call++];
  }

  void write(const uint8_t* bytes, uint32_t count) {
    if (calls == nullptr || mode != Replay::CHECKED) return;
    const WireCall* call = expect(WireCall::WRITE);
    if (call != nullptr &&
        (call->bytes.size() != count || std::memcmp(call->bytes.data(), bytes, count) != 0))
      stray();
  }

  // Fills the buffer with the recorded reply; zeros when out of step.
  void read(uint8_t* buffer, uint32_t count) {
    if (mode == Replay::CHECKED) {
      const WireCall* call = expect(WireCall::READ);
      if (call != nullptr && call->bytes.size() == count) {
        std::memcpy(buffer, call->bytes.data(), count);
        return;
      }
      stray();
      std::memset(buffer, 0, count);
      return;
    }
    ++calls_made;
    if (next_read == reply_lengths.size() && mode == Replay::READS_ONLY_REPEATED) {
      next_read = 0;
      next_reply_byte = 0;
    }
    if (next_read == reply_lengths.size() || reply_lengths[next_read] != count) {
      stray();
      std::memset(buffer, 0, count);
      return;
    }
    std::memcpy(buffer, reply_bytes.data() + next_reply_byte, count);
    next_reply_byte += count;
    ++next_read;
  }

  void sleep(uint32_t milliseconds) {
    if (calls == nullptr || mode != Replay::CHECKED) return;
    const WireCall* call = expect(WireCall::SLEEP);
    if (call != nullptr && call->sleep_ms != milliseconds) stray();
  }
};

Replayer replayer;

}  // namespace

void replay_calls(const std::vector<WireCall>* calls, Replay mode) {
  replayer = Replayer{};
  replayer.calls = calls;
  replayer.mode = mode;
  if (calls == nullptr) return;
  for (const WireCall& call : *calls) {
    if (call.kind != WireCall::READ) continue;
    replayer.reply_bytes.insert(replayer.reply_bytes.end(), call.bytes.begin(), call.bytes.end());
    replayer.reply_lengths.push_back(static_cast<uint32_t>(call.bytes.size()));
  }
}

void replay_rewind() {
  replayer.next_call = 0;
  replayer.next_read = 0;
  replayer.next_reply_byte = 0;
}

bool replay_in_step() { return replayer.first_stray == 0; }

bool replay_complete() {
  if (replayer.calls == nullptr) return true;
  if (replayer.mode == Replay::CHECKED) return replayer.next_call == replayer.calls->size();
  return replayer.next_read == replayer.reply_lengths.size();
}

uint64_t replay_first_stray_call() { return replayer.first_stray; }

extern "C" {

FT_STATUS FT_API FT_GetLibraryVersion(uint32_t* version) {
  *version = LIBRARY_VERSION;
  return FT_OK;
}

FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t* device_count) {
  *device_count = 1;
  return FT_OK;
}

FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, uint32_t* device_count) {
  if (*device_count >= 1) {
    FT_DEVICE_LIST_INFO_NODE& node = list[0];
    std::memset(&node, 0, sizeof node);
    node.Flags = FT_FLAGS_HISPEED | (device_open ? FT_FLAGS_OPENED : 0);
    node.Type = DEVICE_TYPE_2232H;
    node.ID = DEVICE_ID;
    node.LocId = DEVICE_LOCATION;
    std::memcpy(node.SerialNumber, DEVICE_SERIAL, sizeof DEVICE_SERIAL);
    std::memcpy(node.Description, DEVICE_DESCRIPTION, sizeof DEVICE_DESCRIPTION);
  }
  *device_count = 1;
  return FT_OK;
}

FT_STATUS FT_API FT_OpenEx(void*, uint32_t, FT_HANDLE* handle) {
  device_open = true;
  *handle = &open_channel;
  return FT_OK;
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE, uint8_t) { return FT_OK; }

FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE, uint8_t* milliseconds) {
  *milliseconds = 2;
  return FT_OK;
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE, uint32_t, uint32_t) { return FT_OK; }

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE, uint8_t, uint8_t) { return FT_OK; }

FT_STATUS FT_API FT_Write(FT_HANDLE, void* bytes, uint32_t count, uint32_t* written) {
  replayer.write(static_cast<const uint8_t*>(bytes), count);
  *written = count;
  return FT_OK;
}

FT_STATUS FT_API FT_Read(FT_HANDLE, void* buffer, uint32_t count, uint32_t* got) {
  replayer.read(static_cast<uint8_t*>(buffer), count);
  *got = count;
  return FT_OK;
}

FT_STATUS FT_API FT_Close(FT_HANDLE) {
  device_open = false;
  return FT_OK;
}

void host_sleep_ms(uint32_t milliseconds) { replayer.sleep(milliseconds); }

}  // extern "C"
