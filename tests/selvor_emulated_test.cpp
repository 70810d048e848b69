// selvor itself, on libftdi1 and libusb, against FTDI chips emulated at the
// USB level under umockdev (tests/usb), run as a child of this process: its
// standard output, standard error and exit status compared exactly, and the
// bytes it exchanged with the chain compared with selvor-sim's wire log on
// the same chain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tests/usb/usb_testbed.h"
#include "tools/xsvf_text.h"

namespace ue = usb_emulation;

namespace {

const std::string SELVOR = SELVOR_PATH;
const std::string DETECT = SELVOR_DETECT_PATH;
const std::string SIM = SELVOR_SIM_PATH;
// libftdi1 1.5's version, as the D2XX word prints it.
const std::string VERSION_LINE = "Library Version 1.05.00\n";
const std::string SIM_LISTING =
    "Library Version 3.02.16\n"
    "HC 2232H 0403 6010 8465 SLV00001A 'Dual RS232-HS A'\n"
    "HC 2232H 0403 6010 8466 SLV00001B 'Dual RS232-HS B'\n";
const std::string NO_SEND_IMMEDIATE = "SELVOR_SEND_IMMEDIATE=0";
const std::string OPEN_FAILED = "FT Error 3: Failed to open device.\n";
const std::string NO_DEVICES = "No FTDI devices detected.\n";
// selvor's read time-out, which runs on its own, real, clock: a run that
// waits it out takes at least this long, and on a loaded machine up to
// several times as long.
constexpr double READ_TIME_OUT_MS = 500;
constexpr double LOADED_MACHINE_FACTOR = 6;

std::string example(const std::string& name) {
  return std::string(SELVOR_EXAMPLES_DIR) + "/" + name + ".xsvf";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// selvor-sim on its default chain, which every emulated MPSSE channel has
// behind it too.
struct SimRun {
  ProgramRun run;
  std::string after_listing;       // standard output after the version and device lines
  std::vector<uint8_t> to_chip;    // the bytes of every write that reached the chip
  std::vector<uint8_t> from_chip;  // the bytes every read delivered
};

std::vector<uint8_t> hex_bytes(std::istringstream& fields) {
  std::vector<uint8_t> bytes;
  std::string field;
  while (fields >> field) bytes.push_back(static_cast<uint8_t>(std::stoul(field, nullptr, 16)));
  return bytes;
}

std::string temporary_path() {
  char pattern[] = "/tmp/selvor-usb-wire-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return pattern;
}

// The bytes of a wire log's writes and reads that went through.
void log_bytes(const std::string& text, std::vector<uint8_t>* written, std::vector<uint8_t>* read) {
  std::istringstream log(text);
  for (std::string line; std::getline(log, line);) {
    // A call that failed ends its line with " -> N": its bytes went nowhere.
    if (line.find(" -> ") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    std::vector<uint8_t>* into = kind == "W" ? written : read;
    if (kind == "W" || kind == "R") {
      const std::vector<uint8_t> bytes = hex_bytes(fields);
      into->insert(into->end(), bytes.begin(), bytes.end());
    }
  }
}

SimRun run_sim(std::vector<std::string> options, const std::string& file) {
  const std::string log_path = temporary_path();
  options.insert(options.begin(), {"--wire-log", log_path});
  options.push_back(file);
  SimRun sim;
  sim.run = run_program(SIM, options);
  if (sim.run.out.rfind(SIM_LISTING, 0) == 0) sim.after_listing = sim.run.out.substr(SIM_LISTING.size());
  log_bytes(read_file(log_path), &sim.to_chip, &sim.from_chip);
  std::remove(log_path.c_str());
  return sim;
}

// The bytes a channel took, without the send-immediate commands that the
// libftdi1 stand-in writes before its reads: what went to the MPSSE
// commands of the run.
std::vector<uint8_t> chain_bytes(const ue::ChannelRecord& record) {
  std::vector<uint8_t> bytes;
  size_t next = 0;
  for (size_t at = 0; at < record.out.size(); ++at) {
    if (next < record.send_immediates.size() && record.send_immediates[next] == at) {
      ++next;
      continue;
    }
    bytes.push_back(record.out[at]);
  }
  return bytes;
}

// The number, counted from 1, of the OUT URB that carried the nth command (from
// 1) that starts with `opcode`, where a command starts at the front of a URB.
unsigned urb_with_command(const ue::ChannelRecord& record, uint8_t opcode, unsigned nth) {
  size_t start = 0;
  for (size_t urb = 0; urb < record.out_ends.size(); ++urb) {
    if (record.out_ends[urb] > start && record.out[start] == opcode && --nth == 0)
      return static_cast<unsigned>(urb + 1);
    start = record.out_ends[urb];
  }
  return 0;
}

// The stand-in's send-immediate stands at the end of the OUT URB of each
// command that reads back (0x39, 0x3B, 0x6B and the pin read 0x81, as the
// player sends them), in no other URB and in none of its own.
void expect_send_immediate_in_each_reading_transfer(const ue::ChannelRecord& record) {
  size_t start = 0;
  size_t next = 0;
  for (const size_t end : record.out_ends) {
    const uint8_t first = record.out[start];
    const bool reads_back = first == 0x39 || first == 0x3B || first == 0x6B || first == 0x81;
    const bool ends_with_one = next < record.send_immediates.size() && record.send_immediates[next] == end - 1;
    EXPECT_EQ(ends_with_one, reads_back) << "the OUT URB of bytes " << start << " to " << end;
    if (ends_with_one) {
      EXPECT_GT(end - start, 1u) << "a send-immediate in a URB of its own";
      ++next;
    }
    EXPECT_FALSE(next < record.send_immediates.size() && record.send_immediates[next] < end)
        << "a send-immediate inside the OUT URB of bytes " << start << " to " << end;
    start = end;
  }
}

ue::UsbDevice chip_at(const ue::ChipKind& chip, uint8_t bus, std::vector<uint8_t> ports, std::string serial) {
  ue::UsbDevice device;
  device.chip = &chip;
  device.bus = bus;
  device.ports = std::move(ports);
  device.serial = std::move(serial);
  return device;
}

// Each kind of chip at a place of its own, with the device lines selvor
// prints for it: one per MPSSE channel, the location 0xBBPPPPPC in decimal.
struct PlacedChip {
  ue::UsbDevice device;
  std::string lines;
};

std::vector<PlacedChip> placed_chips() {
  return {
      {chip_at(ue::FT2232H, 1, {2}, "FT7ZQ1KX"),
       // 0x0120000A and 0x0120000B: bus 1, port 2.
       "HC 2232H 0403 6010 18874378 FT7ZQ1KXA 'Dual RS232-HS A'\n"
       "HC 2232H 0403 6010 18874379 FT7ZQ1KXB 'Dual RS232-HS B'\n"},
      {chip_at(ue::FT232H, 1, {3, 1}, "FT4XK2P9"),
       // 0x0131000A: bus 1, port 1 of the hub on port 3; one channel, no letter.
       "HC 232H 0403 6014 19988490 FT4XK2P9 'Single RS232-HS'\n"},
      {chip_at(ue::FT4232H, 2, {1}, "FT9Q4C2M"),
       // 0x0210000A and 0x0210000B: bus 2, port 1; C and D have no MPSSE.
       "HC 4232H 0403 6011 34603018 FT9Q4C2MA 'Quad RS232-HS A'\n"
       "HC 4232H 0403 6011 34603019 FT9Q4C2MB 'Quad RS232-HS B'\n"},
      {chip_at(ue::FT2232D, 1, {4}, "FTD2XXD1"),
       // 0x0140000A: full speed, and only channel A has an MPSSE.
       "LC 2232C 0403 6010 20971530 FTD2XXD1A 'Dual RS232 A'\n"},
  };
}

// What every emulated run must also hold: no request that the chip does not know.
void expect_only_known_requests(const ue::EmulatedFtdi& chip) {
  for (const std::string& line : chip.unexpected()) ADD_FAILURE() << chip.device().chip->name << ": " << line;
}

class EmulatedSelvor : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = ue::UsbTestbed::unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "umockdev cannot run here: " << reason;
  }
};

// The README's examples table, on each kind of chip, with the stand-in's
// send-immediate command and without it (then the latency timer sends the
// replies): the whole output, and every byte to and from the chain; the
// send-immediate rides at the end of each command's own transfer.
TEST_F(EmulatedSelvor, EveryExamplePlaysToItsVerdictOnEveryKindOfChip) {
  struct Example {
    const char* name;
    const char* verdict;
  };
  const Example examples[] = {{"idcode", "Success"},
                              {"user_register", "Success"},
                              {"joined_shift", "Success"},
                              {"increment_fill", "Success"},
                              {"wrong_idcode", "Error"}};
  for (const Example& played : examples) {
    const SimRun sim = run_sim({}, example(played.name));
    ASSERT_EQ(sim.run.exit_status, 0) << played.name;
    ASSERT_TRUE(ends_with(sim.after_listing, std::string("\n") + played.verdict + "\n")) << sim.run.out;
    for (const PlacedChip& placed : placed_chips()) {
      for (const bool send_immediate : {true, false}) {
        SCOPED_TRACE(std::string(played.name) + " on " + placed.device.chip->name +
                     (send_immediate ? "" : " without send-immediate"));
        ue::UsbTestbed testbed;
        ue::EmulatedFtdi& chip = testbed.plug(placed.device);
        ue::RunOptions options;
        if (!send_immediate) options.environment = {NO_SEND_IMMEDIATE};
        const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example(played.name)}, options);
        EXPECT_EQ(timed.run.out, VERSION_LINE + placed.lines + sim.after_listing);
        EXPECT_EQ(timed.run.err, "");
        EXPECT_EQ(timed.run.exit_status, 0);
        const ue::ChannelRecord opened = chip.channel(0);
        EXPECT_EQ(chain_bytes(opened), sim.to_chip);
        EXPECT_EQ(opened.in, sim.from_chip);
        EXPECT_EQ(opened.send_immediates.empty(), !send_immediate);
        if (send_immediate) expect_send_immediate_in_each_reading_transfer(opened);
        // With send-immediate each read's IN URB goes with the OUT of its
        // command, before the host has that OUT back; without, after it.
        EXPECT_EQ(opened.in_urb_with_out, std::vector<bool>(opened.in_urbs, send_immediate));
        // Released by the close, before the process ended.
        EXPECT_EQ(opened.driver, "");
        expect_only_known_requests(chip);
      }
    }
  }
}

// Several chips at once: every MPSSE channel listed, by bus, then port path,
// then channel (libusb itself reports the last bus first, and on a bus the
// last port first), and only the first one listed opened and set up.
TEST_F(EmulatedSelvor, ListsEveryChipOnTheBusAndOpensTheFirstListed) {
  ue::UsbTestbed testbed;
  std::vector<ue::EmulatedFtdi*> chips;
  std::vector<PlacedChip> placed = placed_chips();
  // A chip that no driver has bound, as after an earlier run detached
  // ftdi_sio: listing it probes its channels with a claim.
  placed[2].device.ftdi_sio_bound = false;
  for (const PlacedChip& chip : placed) chips.push_back(&testbed.plug(chip.device));
  const SimRun sim = run_sim({}, example("idcode"));

  const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
  // Bus 1 ports 2, 3.1 and 4, then bus 2.
  EXPECT_EQ(timed.run.out, VERSION_LINE + placed[0].lines + placed[1].lines + placed[3].lines +
                               placed[2].lines + sim.after_listing);
  EXPECT_EQ(timed.run.err, "");
  EXPECT_EQ(timed.run.exit_status, 0);

  const ue::ChannelRecord opened = chips[0]->channel(0);
  EXPECT_EQ(chain_bytes(opened), sim.to_chip);
  ASSERT_GE(opened.requests.size(), 4u);
  EXPECT_EQ(opened.requests.front(), "reset 0");
  EXPECT_NE(std::find(opened.requests.begin(), opened.requests.end(), "latency 2"), opened.requests.end());
  EXPECT_NE(std::find(opened.requests.begin(), opened.requests.end(), "get latency"), opened.requests.end());
  // MPSSE mode, then the chip's buffer for the host emptied.
  EXPECT_EQ(opened.requests[opened.requests.size() - 2], "bit mode 0x02 mask 0x0b");
  EXPECT_EQ(opened.requests.back(), "reset 2");
  for (size_t index = 0; index < chips.size(); ++index) {
    for (unsigned channel = 0; channel < chips[index]->device().chip->channels; ++channel) {
      if (index == 0 && channel == 0) continue;
      const ue::ChannelRecord other = chips[index]->channel(channel);
      EXPECT_EQ(other.out_urbs, 0u) << chips[index]->device().chip->name << " channel " << channel;
      EXPECT_TRUE(other.requests.empty()) << chips[index]->device().chip->name << " channel " << channel;
    }
    expect_only_known_requests(*chips[index]);
  }
  // Probed with one claim each, and never kept.
  for (unsigned channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(chips[2]->channel(channel).claims, 1u);
    EXPECT_EQ(chips[2]->channel(channel).driver, "");
  }
  // ftdi_sio is detached from the channel opened, and from that one only,
  // and not attached again.
  EXPECT_EQ(chips[0]->channel(0).driver, "");
  EXPECT_EQ(chips[0]->channel(1).driver, "ftdi_sio");
  EXPECT_EQ(chips[1]->channel(0).driver, "ftdi_sio");
  EXPECT_EQ(chips[3]->channel(0).driver, "ftdi_sio");
}

// The same chip comes first from run to run: one plugged in later behind a
// hub on a port that libusb reports first, and one at a root-hub port above
// 15, take their places after it.
TEST_F(EmulatedSelvor, AChipPluggedInLaterDoesNotComeFirst) {
  const std::vector<PlacedChip> placed = placed_chips();
  const SimRun sim = run_sim({}, example("idcode"));
  ue::UsbTestbed testbed;
  ue::EmulatedFtdi& first = testbed.plug(placed[0].device);
  const ue::TimedRun alone = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
  EXPECT_EQ(alone.run.out, VERSION_LINE + placed[0].lines + sim.after_listing);

  ue::EmulatedFtdi& later = testbed.plug(placed[1].device);
  ue::EmulatedFtdi& far = testbed.plug(chip_at(ue::FT232H, 1, {16}, "FT4XK2PG"));
  const ue::TimedRun together = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
  // 0x0000004A: the fourth record, on port 16.
  EXPECT_EQ(together.run.out, VERSION_LINE + placed[0].lines + placed[1].lines +
                                  "HC 232H 0403 6014 74 FT4XK2PG 'Single RS232-HS'\n" + sim.after_listing);
  EXPECT_EQ(together.run.err, "");
  EXPECT_EQ(together.run.exit_status, 0);

  std::vector<uint8_t> twice = sim.to_chip;
  twice.insert(twice.end(), sim.to_chip.begin(), sim.to_chip.end());
  EXPECT_EQ(chain_bytes(first.channel(0)), twice);
  EXPECT_EQ(later.channel(0).out_urbs + far.channel(0).out_urbs, 0u);
}

// One selvor per adapter, several at once: two runs at the same time on the
// two channels of one FT2232H, each pinned by SELVOR_DEVICE (one by serial
// number, one by location), with an FT232H listed before them (port 1 of a
// hub on port 1) that neither touches. Each plays its own file to its own
// verdict. Whether a channel shows `O` in the other run's listing depends on
// which run got there first.
TEST_F(EmulatedSelvor, TwoRunsAtOnceEachOnTheChannelItNames) {
  struct Pinned {
    const char* device;
    const char* file;
    unsigned channel;
    const char* verdict;
  };
  const Pinned pinned[] = {{"SELVOR_DEVICE=FT7ZQ1KXB", "joined_shift", 1, "Success"},
                           {"SELVOR_DEVICE=0x0120000A", "wrong_idcode", 0, "Error"}};
  ue::UsbTestbed testbed;
  const std::vector<PlacedChip> placed = placed_chips();
  ue::EmulatedFtdi& dual = testbed.plug(placed[0].device);
  ue::EmulatedFtdi& single = testbed.plug(chip_at(ue::FT232H, 1, {1, 1}, "FT4XK2P9"));
  // 0x0111000A.
  const std::string single_line = "HC 232H 0403 6014 17891338 FT4XK2P9 'Single RS232-HS'\n";

  std::vector<ue::StartedRun> started;
  for (const Pinned& run : pinned) {
    ue::RunOptions options;
    options.environment = {run.device};
    started.push_back(ue::start_in_testbed(testbed, SELVOR, {example(run.file)}, options));
  }
  std::vector<ue::TimedRun> finished;
  for (const ue::StartedRun& run : started) finished.push_back(ue::wait_for(run));

  for (size_t i = 0; i < finished.size(); ++i) {
    SCOPED_TRACE(pinned[i].device);
    const SimRun sim = run_sim({}, example(pinned[i].file));
    ASSERT_TRUE(ends_with(sim.after_listing, std::string("\n") + pinned[i].verdict + "\n"));
    const ProgramRun& run = finished[i].run;
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    // The three device lines, with either open letter, then the run.
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line + "\n", VERSION_LINE);
    std::string listed;
    for (int n = 0; n < 3 && std::getline(lines, line); ++n) {
      if (line.size() > 1 && line[1] == 'O') line[1] = 'C';
      listed += line + "\n";
    }
    EXPECT_EQ(listed, single_line + placed[0].lines);
    EXPECT_TRUE(ends_with(run.out, sim.after_listing)) << run.out;
    const ue::ChannelRecord channel = dual.channel(pinned[i].channel);
    EXPECT_EQ(chain_bytes(channel), sim.to_chip);
    EXPECT_EQ(channel.in, sim.from_chip);
    EXPECT_EQ(channel.driver, "");
  }
  EXPECT_EQ(single.channel(0).out_urbs, 0u);
  EXPECT_TRUE(single.channel(0).requests.empty());
  expect_only_known_requests(dual);
  expect_only_known_requests(single);
}

// A channel that another program has claimed shows `O`; when it is the first
// one listed, the open fails. Nothing reaches any channel then.
TEST_F(EmulatedSelvor, ChannelHeldByAnotherProgram) {
  const std::string line_a = "2232H 0403 6010 18874378 FT7ZQ1KXA 'Dual RS232-HS A'\n";
  const std::string line_b = "2232H 0403 6010 18874379 FT7ZQ1KXB 'Dual RS232-HS B'\n";
  const SimRun sim = run_sim({}, example("idcode"));
  {
    ue::UsbTestbed testbed;
    ue::UsbDevice device = placed_chips()[0].device;
    device.faults[0].held = true;
    ue::EmulatedFtdi& chip = testbed.plug(device);
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
    EXPECT_EQ(timed.run.out, VERSION_LINE + "HO " + line_a + "HC " + line_b);
    EXPECT_EQ(timed.run.err, OPEN_FAILED);
    EXPECT_EQ(timed.run.exit_status, 3);
    EXPECT_EQ(chip.channel(0).out_urbs + chip.channel(1).out_urbs, 0u);
    EXPECT_TRUE(chip.channel(0).requests.empty());
    expect_only_known_requests(chip);
  }
  {
    ue::UsbTestbed testbed;
    ue::UsbDevice device = placed_chips()[0].device;
    device.faults[1].held = true;
    ue::EmulatedFtdi& chip = testbed.plug(device);
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
    EXPECT_EQ(timed.run.out, VERSION_LINE + "HC " + line_a + "HO " + line_b + sim.after_listing);
    EXPECT_EQ(timed.run.err, "");
    EXPECT_EQ(timed.run.exit_status, 0);
    EXPECT_EQ(chain_bytes(chip.channel(0)), sim.to_chip);
    EXPECT_EQ(chip.channel(1).out_urbs, 0u);
  }
}

// A channel that another program holds only for a moment, as another selvor
// does while it probes its listing: the open tries the claim again and the
// run goes on; one held for longer than the open waits still fails.
TEST_F(EmulatedSelvor, AChannelHeldForAMomentIsOpenedAfterIt) {
  const SimRun sim = run_sim({}, example("idcode"));
  for (const unsigned busy : {3u, 20u}) {
    SCOPED_TRACE(std::to_string(busy) + " busy claims");
    ue::UsbTestbed testbed;
    ue::UsbDevice device = placed_chips()[0].device;
    device.faults[0].busy_claims = busy;
    ue::EmulatedFtdi& chip = testbed.plug(device);
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
    if (busy == 3) {
      EXPECT_EQ(timed.run.out, VERSION_LINE + placed_chips()[0].lines + sim.after_listing);
      EXPECT_EQ(timed.run.exit_status, 0);
      EXPECT_EQ(chain_bytes(chip.channel(0)), sim.to_chip);
    } else {
      EXPECT_EQ(timed.run.err, OPEN_FAILED);
      EXPECT_EQ(timed.run.exit_status, 3);
    }
  }
}

// A transfer that fails, comes back short or never ends, and an unplug in
// the middle of the run: link_fail's line and exit status, as selvor-sim
// gives them for the same step, and the same bytes to and from the chain as
// far as they reached it (the failure level 82 08 0c, the release 80 00 00).
// idcode's OUT URBs are: 1-4 set-up, 5 4b 04 1f (the first reset), 6 4b 00
// 00, 7 4b 02 01, 8 39 (TDI bytes), 9 3b (TDI bits), 10 6b (last bit), each
// of the three with the stand-in's send-immediate, 11 4b 01 01, 12 82 0c 0c,
// 13 80 00 00.
TEST_F(EmulatedSelvor, FailedTransferEndsInLinkFail) {
  struct Case {
    const char* what;
    ue::ChannelFaults faults;
    std::vector<std::string> sim_options;
    bool times_out;  // the read waits out its 500 ms
  };
  const Case cases[] = {
      {"a write that fails", {.fail_out_urb = 9}, {"--fail", "write:9:4"}, false},
      {"a read that fails", {.fail_reading_after = 8}, {"--fail", "read:1:4"}, false},
      {"a reply cut short", {.cut_reply_of = 8, .cut_reply_to = 3}, {"--short", "read:1:3"}, true},
      {"a chip that never answers", {.silent_after = 9}, {"--short", "read:2:0"}, true},
      {"unplugged as a write arrives", {.unplug_at = 9}, {"--unplug-after", "13"}, false},
      {"unplugged while a read waits", {.unplug_reading_after = 9}, {"--unplug-after", "14"}, false},
  };
  const PlacedChip placed = placed_chips()[0];
  const SimRun sound = run_sim({}, example("idcode"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SimRun sim = run_sim(c.sim_options, example("idcode"));
    ASSERT_EQ(sim.run.exit_status, 3);
    ASSERT_TRUE(sim.run.err.rfind("FTDI Error 4: ", 0) == 0) << sim.run.err;

    ue::UsbTestbed testbed;
    ue::UsbDevice device = placed.device;
    device.faults[0] = c.faults;
    ue::EmulatedFtdi& chip = testbed.plug(device);
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
    EXPECT_EQ(timed.run.out, VERSION_LINE + placed.lines + sim.after_listing);
    EXPECT_EQ(timed.run.err, sim.run.err);
    EXPECT_EQ(timed.run.exit_status, 3);
    const ue::ChannelRecord record = chip.channel(0);
    EXPECT_EQ(chain_bytes(record), sim.to_chip);
    EXPECT_EQ(record.in, sim.from_chip);
    // The close released the channel, unless it was gone.
    if (!chip.unplugged()) {
      EXPECT_EQ(record.driver, "");
    }
    if (c.times_out) {
      EXPECT_GE(timed.wall_ms, READ_TIME_OUT_MS);
      EXPECT_LT(timed.wall_ms, READ_TIME_OUT_MS * LOADED_MACHINE_FACTOR);
    } else {
      // Ended at the failure: no read waited out its time-out (libusb would
      // have discarded its URB), nor read on while the chip's clock ran.
      EXPECT_EQ(record.discarded_urbs, 0u);
      EXPECT_LT(testbed.clock().now_us(), READ_TIME_OUT_MS * 1000);
    }
    expect_only_known_requests(chip);

    // Once unplugged, the chip is gone for the next run too; plugged in
    // again at the same port, it has the same location.
    if (chip.unplugged()) {
      const ue::TimedRun again = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
      EXPECT_EQ(again.run.out, VERSION_LINE);
      EXPECT_EQ(again.run.err, NO_DEVICES);
      EXPECT_EQ(again.run.exit_status, 3);
      testbed.plug(placed.device);
      const ue::TimedRun back = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
      EXPECT_EQ(back.run.out, VERSION_LINE + placed.lines + sound.after_listing);
      EXPECT_EQ(back.run.exit_status, 0);
    }
  }
}

// The send-immediate command changes nothing of a read that times out: a
// chip that never answers the first read ends the run with the same line,
// the same bytes to and from the chain and within the same time, with the
// stand-in's send-immediate and without it.
TEST_F(EmulatedSelvor, AReadTimesOutTheSameWithAndWithoutSendImmediate) {
  const PlacedChip placed = placed_chips()[0];
  const SimRun sim = run_sim({"--short", "read:1:0"}, example("idcode"));
  ASSERT_EQ(sim.run.err, "FTDI Error 4: Cannot read TDI bytes\n");
  for (const bool send_immediate : {true, false}) {
    SCOPED_TRACE(send_immediate ? "with send-immediate" : "without send-immediate");
    ue::UsbTestbed testbed;
    ue::UsbDevice device = placed.device;
    // OUT URB 8 is the first data command (0x39), the one whose reply is read.
    device.faults[0] = {.silent_after = 8};
    ue::EmulatedFtdi& chip = testbed.plug(device);
    ue::RunOptions options;
    if (!send_immediate) options.environment = {NO_SEND_IMMEDIATE};
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")}, options);
    EXPECT_EQ(timed.run.out, VERSION_LINE + placed.lines + sim.after_listing);
    EXPECT_EQ(timed.run.err, sim.run.err);
    EXPECT_EQ(timed.run.exit_status, 3);
    EXPECT_EQ(chain_bytes(chip.channel(0)), sim.to_chip);
    EXPECT_GE(timed.wall_ms, READ_TIME_OUT_MS);
    EXPECT_LT(timed.wall_ms, READ_TIME_OUT_MS * LOADED_MACHINE_FACTOR);
  }
}

// A chip at a place that 0xBBPPPPPC cannot write (a root-hub port above 15,
// more than five levels of ports) is listed with its record's number in the
// list and its channel, 0x00NNNNNC, and opened through it: the first record
// by default, the second one when SELVOR_DEVICE names its location.
TEST_F(EmulatedSelvor, ChipsAtPlacesTheLocationCannotWriteAreListedAndPlayed) {
  struct Case {
    const char* what;
    ue::UsbDevice device;
  };
  const Case cases[] = {
      {"on root-hub port 16", chip_at(ue::FT2232H, 1, {16}, "PORT0016")},
      {"six levels of ports down", chip_at(ue::FT2232H, 1, {1, 2, 3, 4, 1, 2}, "DEEP0006")},
  };
  const SimRun sim = run_sim({}, example("idcode"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ue::UsbTestbed testbed;
    ue::EmulatedFtdi& chip = testbed.plug(c.device);
    // 0x0000001A and 0x0000002B.
    const std::string lines = "HC 2232H 0403 6010 26 " + c.device.serial + "A 'Dual RS232-HS A'\n" +
                              "HC 2232H 0403 6010 43 " + c.device.serial + "B 'Dual RS232-HS B'\n";
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
    EXPECT_EQ(timed.run.out, VERSION_LINE + lines + sim.after_listing);
    EXPECT_EQ(timed.run.err, "");
    EXPECT_EQ(timed.run.exit_status, 0);
    EXPECT_EQ(chain_bytes(chip.channel(0)), sim.to_chip);
    EXPECT_EQ(chip.channel(0).in, sim.from_chip);

    // In hexadecimal after 0x, and in decimal as the device line prints it.
    for (const char* location : {"SELVOR_DEVICE=0x0000002B", "SELVOR_DEVICE=43"}) {
      SCOPED_TRACE(location);
      ue::UsbTestbed own_testbed;
      ue::EmulatedFtdi& own_chip = own_testbed.plug(c.device);
      ue::RunOptions options;
      options.environment = {location};
      const ue::TimedRun second = ue::run_in_testbed(own_testbed, SELVOR, {example("idcode")}, options);
      EXPECT_EQ(second.run.out, VERSION_LINE + lines + sim.after_listing);
      EXPECT_EQ(second.run.exit_status, 0);
      EXPECT_EQ(chain_bytes(own_chip.channel(1)), sim.to_chip);
      expect_only_known_requests(own_chip);
    }
    expect_only_known_requests(chip);
  }
}

// SELVOR_ERROR_STATUS gives a run that ends in Error its exit status; its
// output and its bytes to and from the chain stay as without it.
TEST_F(EmulatedSelvor, AnErrorExitsWithTheStatusSelvorErrorStatusGives) {
  const SimRun sim = run_sim({}, example("wrong_idcode"));
  const PlacedChip placed = placed_chips()[0];
  ue::UsbTestbed testbed;
  ue::EmulatedFtdi& chip = testbed.plug(placed.device);
  ue::RunOptions options;
  options.environment = {"SELVOR_ERROR_STATUS=5"};
  const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("wrong_idcode")}, options);
  EXPECT_EQ(timed.run.out, VERSION_LINE + placed.lines + sim.after_listing);
  EXPECT_TRUE(ends_with(timed.run.out, "\nError\n"));
  EXPECT_EQ(timed.run.err, "");
  EXPECT_EQ(timed.run.exit_status, 5);
  EXPECT_EQ(chain_bytes(chip.channel(0)), sim.to_chip);
}

// Adapters built on FTDI's chips under IDs of their own are found only when
// SELVOR_USB_IDS names their IDs; the chip still comes from its release
// number, so one without an MPSSE engine stays out of the list. Naming one of
// FTDI's own IDs lists its chip once. A malformed value ends the run with one
// line before anything is listed or any device touched.
TEST_F(EmulatedSelvor, AdaptersWithIdsOfTheirOwnAreFoundWithSelvorUsbIds) {
  ue::UsbDevice own_product = chip_at(ue::FT2232H, 1, {2}, "OWN00001");
  own_product.product_id = 0x8A98;
  ue::UsbDevice own_vendor = chip_at(ue::FT232H, 1, {3}, "OWN00002");
  own_vendor.vendor_id = 0x9999;
  own_vendor.product_id = 0x0001;
  ue::UsbDevice no_mpsse = chip_at(ue::FT232R, 1, {4}, "OWN00003");
  no_mpsse.vendor_id = 0x9999;
  no_mpsse.product_id = 0x0002;
  const PlacedChip ftdi_ids = placed_chips()[2];  // bus 2
  const ue::UsbDevice devices[] = {own_product, own_vendor, no_mpsse, ftdi_ids.device};
  const SimRun sim = run_sim({}, example("idcode"));

  constexpr size_t NONE = 4;
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string out;
    std::string err;
    int exit_status;
    size_t opened;                 // the device whose channel A plays the file
    std::vector<size_t> unlisted;  // devices that are neither probed nor opened
  };
  const Case cases[] = {
      {"without SELVOR_USB_IDS", {}, VERSION_LINE + ftdi_ids.lines + sim.after_listing, "", 0, 3, {0, 1, 2}},
      {"with an empty value",
       {"SELVOR_USB_IDS="},
       VERSION_LINE + ftdi_ids.lines + sim.after_listing,
       "",
       0,
       3,
       {0, 1, 2}},
      {"with every ID named",
       {"SELVOR_USB_IDS=0403:8a98,9999:0001,9999:0002,0403:6011"},
       VERSION_LINE +
           "HC 2232H 0403 8A98 18874378 OWN00001A 'Dual RS232-HS A'\n"
           "HC 2232H 0403 8A98 18874379 OWN00001B 'Dual RS232-HS B'\n"
           "HC 232H 9999 0001 19922954 OWN00002 'Single RS232-HS'\n" +
           ftdi_ids.lines + sim.after_listing,
       "",
       0,
       0,
       {2}},
      {"with a malformed value",
       {"SELVOR_USB_IDS=0403:8a98,9999"},
       "",
       "SELVOR_USB_IDS: \"9999\" is not a USB ID; give VVVV:PPPP[,VVVV:PPPP...], four hexadecimal digits "
       "each\n",
       3,
       NONE,
       {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ue::UsbTestbed testbed;
    std::vector<ue::EmulatedFtdi*> chips;
    for (const ue::UsbDevice& device : devices) chips.push_back(&testbed.plug(device));
    ue::RunOptions options;
    options.environment = c.environment;
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")}, options);
    EXPECT_EQ(timed.run.out, c.out);
    EXPECT_EQ(timed.run.err, c.err);
    EXPECT_EQ(timed.run.exit_status, c.exit_status);
    for (size_t index = 0; index < chips.size(); ++index) {
      SCOPED_TRACE(chips[index]->device().serial);
      if (index == c.opened) {
        EXPECT_EQ(chain_bytes(chips[index]->channel(0)), sim.to_chip);
      } else {
        EXPECT_EQ(chips[index]->channel(0).out_urbs, 0u);
      }
      expect_only_known_requests(*chips[index]);
    }
    for (const size_t index : c.unlisted) {
      for (unsigned channel = 0; channel < chips[index]->device().chip->channels; ++channel) {
        EXPECT_EQ(chips[index]->channel(channel).claims, 0u) << chips[index]->device().serial;
        EXPECT_TRUE(chips[index]->channel(channel).requests.empty()) << chips[index]->device().serial;
      }
    }
  }
}

// The chain behind a chip keeps its state from one run to the next, as on a
// board, and every run starts by resetting it: after user_register has left
// TAP 1's user register selected, and after a run cut short by a failed read
// in the middle of a shift (the chain left in Shift-DR), idcode still reads
// the IDCODEs.
TEST_F(EmulatedSelvor, EveryRunResetsTheChainWhereverTheLastLeftIt) {
  ue::UsbTestbed testbed;
  ue::UsbDevice device = placed_chips()[0].device;
  // OUT URB 8 of the first run is its first data command (0x39): the read of
  // its reply fails, with the chain in Shift-DR.
  device.faults[0] = {.fail_reading_after = 8};
  ue::EmulatedFtdi& chip = testbed.plug(device);
  const ue::TimedRun cut = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
  EXPECT_EQ(cut.run.exit_status, 3);
  EXPECT_EQ(cut.run.err, "FTDI Error 4: Cannot read TDI bytes\n");
  EXPECT_EQ(chip.channel(0).tap_states, (std::vector<std::string>{"Shift-DR", "Shift-DR"}));
  const std::pair<const char*, const char*> runs[] = {
      {"idcode", "Success"}, {"user_register", "Success"}, {"idcode", "Success"}};
  for (const auto& [name, verdict] : runs) {
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example(name)});
    EXPECT_EQ(timed.run.exit_status, 0) << name;
    EXPECT_TRUE(ends_with(timed.run.out, std::string("\n") + verdict + "\n")) << name << ":\n"
                                                                              << timed.run.out;
  }
  EXPECT_EQ(chip.channel(0).tap_states, (std::vector<std::string>{"Run-Test/Idle", "Run-Test/Idle"}));
}

// A chip that answers a read with more bytes than its command owes: the
// stand-in ends the run at that read as a failed transfer, as selvor-sim ends
// it when that read fails with status 4, so that no later read is answered
// with the bytes of another command. Every byte delivered before it is what
// the chain really sent. The blank check's last TDO bit is 0: with its first
// reply one byte long, every later read would be one reply late and the run
// would end in Success. Bytes that an earlier run left in the chip's buffer
// are emptied when MPSSE mode is entered, and the run plays as on the
// simulator.
TEST_F(EmulatedSelvor, AReplyLongerThanAskedEndsTheRunAtThatRead) {
  // One TAP whose 96-bit register holds ones but in its last bit.
  std::vector<sim::TapConfig> blank_chain(1);
  blank_chain[0].ir_length = 8;
  blank_chain[0].user_registers = {{0x02, 96, std::vector<uint8_t>(11, 0xFF)}};
  blank_chain[0].user_registers[0].value.push_back(0x7F);
  const std::vector<std::string> blank_sim = {"--tap", "ir=8,reg=2:96=7fffffffffffffffffffffff"};
  const std::string blank_check = temporary_path();
  {
    const XsvfAssembly assembly = assemble_xsvf(
        "XREPEAT 0\nXSTATE 1\nXSIR 8 02\nXSDRSIZE 96\nXTDOMASK ffffffffffffffffffffffff\n"
        "XSDRTDO ffffffffffffffffffffffff ffffffffffffffffffffffff\nXCOMPLETE\n");
    ASSERT_EQ(assembly.error, "");
    ASSERT_TRUE(write_file(blank_check, assembly.bytes));
  }
  {
    const SimRun truth = run_sim(blank_sim, blank_check);
    ASSERT_TRUE(ends_with(truth.run.out, "\nError\n")) << truth.run.out;
  }

  struct Case {
    const char* what;
    std::string file;
    bool blank;             // on the blank-check chain, else the default one
    uint8_t opcode;         // the command whose reply is too long: the nth with this opcode
    unsigned nth;
    std::vector<uint8_t> extra;
    unsigned failing_read;  // counted from 1
  };
  const Case cases[] = {
      {"one byte after the first read", example("idcode"), false, 0x39, 1, {0xFF}, 1},
      // The IR scan's two reads come first.
      {"one byte after the blank check's first read of its register", blank_check, true, 0x39, 1, {0xFF}, 3},
      {"many bytes after the first read", example("idcode"), false, 0x39, 1, std::vector<uint8_t>(20, 0), 1},
      {"a byte after a middle read", example("idcode"), false, 0x3B, 1, {0x5A}, 2},
      {"bytes after the last read", example("idcode"), false, 0x6B, 1, {0x80, 0x80, 0x80}, 3},
      {"a byte after a joined shift", example("joined_shift"), false, 0x39, 2, {0x01}, 4},
  };
  const PlacedChip placed = placed_chips()[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ue::UsbDevice device = placed.device;
    if (c.blank) device.chain = blank_chain;
    const std::vector<std::string> chain_options = c.blank ? blank_sim : std::vector<std::string>{};
    unsigned urb = 0;
    {
      ue::UsbTestbed testbed;
      ue::EmulatedFtdi& chip = testbed.plug(device);
      ASSERT_EQ(ue::run_in_testbed(testbed, SELVOR, {c.file}).run.exit_status, 0);
      urb = urb_with_command(chip.channel(0), c.opcode, c.nth);
      ASSERT_NE(urb, 0u);
    }
    std::vector<std::string> failing = chain_options;
    failing.insert(failing.end(), {"--fail", "read:" + std::to_string(c.failing_read) + ":4"});
    const SimRun sim = run_sim(failing, c.file);
    ASSERT_EQ(sim.run.exit_status, 3);

    device.faults[0] = {.extra_reply_of = urb, .extra_reply = c.extra};
    ue::UsbTestbed testbed;
    ue::EmulatedFtdi& chip = testbed.plug(device);
    const std::string log_path = temporary_path();
    ue::RunOptions options;
    options.environment = {"SELVOR_WIRE_LOG=" + log_path};
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {c.file}, options);
    EXPECT_EQ(timed.run.out, VERSION_LINE + placed.lines + sim.after_listing);
    EXPECT_EQ(timed.run.err, sim.run.err);
    EXPECT_EQ(timed.run.exit_status, 3);
    std::vector<uint8_t> written, delivered;
    log_bytes(read_file(log_path), &written, &delivered);
    std::remove(log_path.c_str());
    EXPECT_EQ(delivered, sim.from_chip);
    EXPECT_EQ(chain_bytes(chip.channel(0)), sim.to_chip);
    expect_only_known_requests(chip);
  }

  // Left by an earlier run: emptied before the first command.
  const SimRun sim = run_sim({}, example("idcode"));
  ue::UsbDevice device = placed.device;
  device.faults[0].leftover_reply = {0x00, 0xFF, 0x00};
  ue::UsbTestbed testbed;
  ue::EmulatedFtdi& chip = testbed.plug(device);
  const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("idcode")});
  EXPECT_EQ(timed.run.out, VERSION_LINE + placed.lines + sim.after_listing);
  EXPECT_EQ(timed.run.exit_status, 0);
  EXPECT_EQ(chip.channel(0).in, sim.from_chip);
  std::remove(blank_check.c_str());
}

// Without access to the device node (no udev rule, a user not at the seat),
// the chip is still listed, with empty serial number and description, and
// the open fails.
TEST_F(EmulatedSelvor, DeviceWithoutAccessIsListedButCannotBeOpened) {
  ue::UsbTestbed testbed;
  ue::UsbDevice device = placed_chips()[0].device;
  // Root reads any node: the run is then made as an unprivileged user, from
  // copies that it can reach wherever the build lies.
  device.node_mode = 0;
  testbed.plug(device);
  const std::string program = testbed.share_with_other_users(SELVOR);
  const std::string file = testbed.share_with_other_users(example("idcode"));
  ASSERT_NE(program, "");
  ASSERT_NE(file, "");
  const std::string unreachable = testbed.why_other_users_cannot_run(program, {file});
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  ue::RunOptions options;
  options.unprivileged = true;
  const ue::TimedRun timed = ue::run_in_testbed(testbed, program, {file}, options);
  EXPECT_EQ(timed.run.out, VERSION_LINE +
                               "HC 2232H 0403 6010 18874378  ''\n"
                               "HC 2232H 0403 6010 18874379  ''\n");
  EXPECT_EQ(timed.run.err, OPEN_FAILED);
  EXPECT_EQ(timed.run.exit_status, 3);
}

// The chip's latency timer, on the virtual clock: without send-immediate
// each reply comes exactly when the 2 ms that selvor sets have run out since
// the last packet; with it, each comes as soon as it is asked for.
TEST_F(EmulatedSelvor, RepliesComeWithTheLatencyTimerOrOnSendImmediate) {
  for (const bool send_immediate : {false, true}) {
    SCOPED_TRACE(send_immediate ? "send-immediate" : "latency timer");
    ue::UsbTestbed testbed;
    ue::EmulatedFtdi& chip = testbed.plug(placed_chips()[0].device);
    ue::RunOptions options;
    if (!send_immediate) options.environment = {NO_SEND_IMMEDIATE};
    const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {example("joined_shift")}, options);
    ASSERT_EQ(timed.run.exit_status, 0);
    const ue::ChannelRecord record = chip.channel(0);
    EXPECT_EQ(record.latency_ms, 2);
    ASSERT_GE(record.packets.size(), 9u);
    for (size_t i = 0; i < record.packets.size(); ++i) {
      const ue::InPacket& packet = record.packets[i];
      const int64_t last_us = i == 0 ? 0 : record.packets[i - 1].time_us;
      EXPECT_EQ(packet.reason, send_immediate ? ue::PacketReason::SendImmediate : ue::PacketReason::Latency)
          << i;
      EXPECT_EQ(packet.time_us - last_us, send_immediate ? 0 : 2000) << i;
      EXPECT_EQ(packet.wait_us, send_immediate ? 0 : 2000) << i;
    }
  }
}

// selvor-detect on libftdi1 and libusb, on an FT2232H with the default chain
// and an FT232H with three TAPs, with the example select_idcode, with the
// stand-in's send-immediate and without it: what it prints, its exit status
// and every byte to and from the chain are selvor-sim --detect's on the same
// chain, and it leaves the chain in Test-Logic-Reset and the channel
// released.
TEST_F(EmulatedSelvor, DetectReadsTheChainAsOnTheSimulator) {
  const std::vector<PlacedChip> placed = placed_chips();
  std::vector<sim::TapConfig> three(3);
  three[0].ir_length = 4;
  three[1].ir_length = 6;
  three[1].idcode = 0x0362D093;
  three[1].idcode_instruction = 1;
  three[2].ir_length = 4;
  three[2].idcode = 0x4BA00477;
  three[2].idcode_instruction = 0xE;
  struct Detected {
    PlacedChip placed;
    std::vector<sim::TapConfig> chain;
    std::vector<std::string> sim_options;
    int exit_status;  // select_idcode checks the default chain's TAP 1
  };
  const Detected runs[] = {
      {placed[0], sim::default_chain(), {}, 0},
      {placed[1],
       three,
       {"--tap", "ir=4", "--tap", "ir=6,idcode=0x0362d093@1", "--tap", "ir=4,idcode=0x4ba00477@0xe"},
       1},
  };
  for (const Detected& detected : runs) {
    SCOPED_TRACE(detected.placed.device.chip->name);
    std::vector<std::string> options = detected.sim_options;
    options.push_back("--detect");
    const SimRun sim = run_sim(options, example("select_idcode"));
    ASSERT_EQ(sim.run.exit_status, detected.exit_status) << sim.run.out << sim.run.err;
    for (const bool send_immediate : {true, false}) {
      SCOPED_TRACE(send_immediate ? "with send-immediate" : "without send-immediate");
      ue::UsbTestbed testbed;
      ue::UsbDevice device = detected.placed.device;
      device.chain = detected.chain;
      ue::EmulatedFtdi& chip = testbed.plug(device);
      ue::RunOptions options;
      if (!send_immediate) options.environment = {NO_SEND_IMMEDIATE};
      const ue::TimedRun timed = ue::run_in_testbed(testbed, DETECT, {example("select_idcode")}, options);
      EXPECT_EQ(timed.run.out, VERSION_LINE + detected.placed.lines + sim.after_listing);
      EXPECT_EQ(timed.run.err, sim.run.err);
      EXPECT_EQ(timed.run.exit_status, detected.exit_status);
      const ue::ChannelRecord opened = chip.channel(0);
      EXPECT_EQ(chain_bytes(opened), sim.to_chip);
      EXPECT_EQ(opened.in, sim.from_chip);
      EXPECT_EQ(opened.send_immediates.empty(), !send_immediate);
      EXPECT_EQ(opened.tap_states, std::vector<std::string>(detected.chain.size(), "Test-Logic-Reset"));
      EXPECT_EQ(opened.driver, "");
      expect_only_known_requests(chip);
    }
  }
}

}  // namespace

namespace {

// Standard output after the version and device lines.
std::string after_device_lines(const std::string& out) {
  size_t at = 0;
  for (size_t next = 0; next < out.size(); next = out.find('\n', next) + 1) {
    if (out.compare(next, 3, "HC ") == 0 || out.compare(next, 3, "LC ") == 0 ||
        out.compare(next, 16, "Library Version ") == 0)
      at = out.find('\n', next) + 1;
    if (out.find('\n', next) == std::string::npos) break;
  }
  return out.substr(at);
}

// The full profile's files on an FT2232H and on an FT2232D, played by selvor
// with SELVOR_XSVF=full and by selvor-sim --xsvf full with a device of the
// same kind: the same output and every byte to and from the chain the same.
// The H-series chip clocks TCK without data; the FT2232D, which has no such
// command, gets zero bytes, and neither chip is sent a command it does not
// know.
TEST_F(EmulatedSelvor, FullProfileFilesPlayOnAnFt2232hAndAnFt2232d) {
  const TemporaryFolder folder("selvor-usb-full");
  ASSERT_NE(folder.path(), "");
  std::string joined = "XSIR 14 0220\nXSDRSIZE 1024\n";
  for (int p = 0; p < 40; ++p) joined += std::string(p == 0 ? "XSDRB " : p == 39 ? "XSDRE " : "XSDRC ") +
                                         std::string(256, "0123456789abcdef"[p % 16]) + "\n";
  joined += "XSDRSIZE 48\nXTDOMASK ffffffffffff\nXSDRTDO 000000000000 " + std::string(12, "0123456789abcdef"[39 % 16]) +
            "\nXCOMPLETE\n";
  struct Fixture {
    const char* name;
    std::string text;
    const char* verdict;
  };
  const Fixture fixtures[] = {
      {"states-and-waits",
       "XSTATE 0\nXSTATE 1\nXSIR 14 0220\nXSTATE 2\nXSTATE 3\nXSTATE 5\nXSTATE 6\nXWAIT 6 1 20\n"
       "XWAITSTATE 1 1 100 1000\nXSTATE 14\nXSTATE 15\nXSIR 14 0220\nXSDRSIZE 48\nXTDOMASK ffffffffffff\n"
       "XSDRTDO 0123456789ab 000000000000\nXWAITSTATE 6 1 70000 0\nXCOMPLETE\n",
       "Success"},
      {"lsdr", "XSIR 14 3f20\nXSDRSIZE 17\nXTDOMASK 1ffff\nLCOUNT 4\nLDELAY 1 12 1500\nLSDR 0abcd 0abcd\nXCOMPLETE\n",
       "Success"},
      {"joined-shift-past-the-queue", joined, "Success"},
      {"xtrst-on", "XSTATE 1\nXTRST 1\nXTRST 0\nXCOMPLETE\n", "Error"},
  };
  const std::vector<PlacedChip> placed = placed_chips();
  const PlacedChip* chips[] = {&placed[0], &placed[3]};
  for (const Fixture& fixture : fixtures) {
    const XsvfAssembly assembly = assemble_xsvf(fixture.text);
    ASSERT_EQ(assembly.error, "") << fixture.name;
    const std::string file = folder.write(std::string(fixture.name) + ".xsvf", assembly.bytes);
    for (const PlacedChip* chip_placed : chips) {
      const bool h_series = chip_placed->device.chip->h_series;
      SCOPED_TRACE(std::string(fixture.name) + " on " + chip_placed->device.chip->name);
      // The simulated device of the same kind: an FT2232H (type 6) or an FT2232D (type 4).
      const SimRun sim =
          run_sim({"--xsvf", "full", "--device",
                   std::string("flags=") + (h_series ? "2" : "0") + ",type=" + (h_series ? "6" : "4") +
                       ",id=0x04036010,loc=0x2111,serial=S,desc=D"},
                  file);
      ASSERT_EQ(sim.run.exit_status, 0) << sim.run.err;
      ASSERT_TRUE(ends_with(sim.run.out, std::string("\n") + fixture.verdict + "\n")) << sim.run.out;
      ue::UsbTestbed testbed;
      ue::EmulatedFtdi& chip = testbed.plug(chip_placed->device);
      ue::RunOptions options;
      options.environment = {"SELVOR_XSVF=full"};
      const ue::TimedRun timed = ue::run_in_testbed(testbed, SELVOR, {file}, options);
      EXPECT_EQ(timed.run.out, VERSION_LINE + chip_placed->lines + after_device_lines(sim.run.out));
      EXPECT_EQ(timed.run.err, sim.run.err);
      EXPECT_EQ(timed.run.exit_status, 0);
      const ue::ChannelRecord opened = chip.channel(0);
      EXPECT_EQ(chain_bytes(opened), sim.to_chip);
      EXPECT_EQ(opened.in, sim.from_chip);
      // The stand-in follows the clocks without data of an H-series chip: every
      // read back still carries its send-immediate.
      expect_send_immediate_in_each_reading_transfer(opened);
      // No command came back as unknown (0xFA, then the command byte).
      for (size_t k = 0; k + 1 < opened.in.size(); ++k) {
        if (opened.in[k] == 0xFA && (opened.in[k + 1] == 0x8E || opened.in[k + 1] == 0x8F)) ADD_FAILURE() << k;
      }
      const std::vector<uint8_t>& sent = sim.to_chip;
      const bool clocks_without_data = std::find(sent.begin(), sent.end(), 0x8F) != sent.end();
      if (std::string(fixture.name) == "states-and-waits") {
        EXPECT_EQ(clocks_without_data, h_series);
      }
      EXPECT_EQ(opened.driver, "");
      expect_only_known_requests(chip);
    }
  }
}

}  // namespace
