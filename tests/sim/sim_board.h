// The simulated board: one board's state and the request-to-reply handler that
// speaks the wire protocol from the board's side, plus the in-process transport
// that connects a registry record to a board without any real device.
//
// Fronts (network, serial, USB) cut their byte streams into request frames with
// FrameSplitter and hand each frame to Board::handle(), which returns the reply
// bytes and how to deliver them (delay, close afterwards).
//
// Tests read and change a board through state() and faults(), holding mutex():
//
//     { std::lock_guard<std::mutex> g(board.mutex()); board.state().pins[3].ext_level = 1; }
//
// The handler keeps its own encoding: it shares only the checksums and the
// frame cipher primitives with the library.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct vk_device_t;

namespace vksim {

// Plain: FA link cls sub lenHi lenLo payload crc(2).
// Usb:   FA FB LHi LLo body(L) crcHi crcLo, body enciphered with the board's key.
enum class Framing { Plain, Usb };

// What a front sends back for one request.
struct Response {
    std::vector<uint8_t> bytes;  // may be empty: no reply at all
    int delay_ms = 0;            // the front waits this long before sending
    bool close_after = false;    // network / serial fronts drop the connection after sending
};

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

enum class FaultKind {
    NoReply,          // the request is taken (state changes) but nothing is sent
    Delay,            // value = milliseconds before the reply is sent
    BadCrc,           // the reply's CRC is wrong
    Noise,            // value = number of noise bytes (default 7) sent before the reply;
                      // a rule's `bytes`, when given, are sent instead
    ForeignFrame,     // a complete, valid frame of another class is sent before the reply
    BadHeader,        // the reply's start byte(s) are wrong
    WrongClassSub,    // the reply carries another class and sub-command
    Short,            // value = number of bytes of the reply actually sent (default: half)
    OversizedLength,  // the reply's length field claims far more than is sent (CRC kept valid)
    Status,           // value = status byte placed as the first payload byte of the reply
    CloseAfter,       // the front closes the connection after sending the reply
    Ignore,           // the request is dropped unseen: no reply, no state change
    ForeignCarrier,   // before the reply, a complete, valid frame of another class whose
                      // payload is a reply-shaped frame of the request's class and
                      // sub-command with the last payload byte's low bit flipped
};

// One fault switch. A switch acts on the frames it matches: `remaining` of them
// (then it is spent), or all of them while `remaining` is negative (persistent).
// cls / sub of -1 match any. A switch with cls -1 does not match heartbeat
// frames (class 10, sub 0) unless `heartbeats` is set, so a background
// heartbeat cannot eat a one-shot fault meant for a command.
struct FaultRule {
    FaultKind kind = FaultKind::NoReply;
    int remaining = 1;
    int cls = -1;
    int sub = -1;
    int value = -1;  // kind-specific; -1 = the kind's default
    bool heartbeats = false;
    int skip = 0;                // matching frames let through untouched before the switch acts
    std::vector<uint8_t> bytes;  // kind-specific bytes (Noise: the noise itself)
};

struct Faults {
    std::vector<FaultRule> rules;

    bool no_heartbeat = false;  // stop answering heartbeats (class 10 sub 0)
    bool busy = false;          // report busy to the network front's discovery / busy query
    std::string busy_peer;      // the peer text reported with busy (e.g. "10.213.7.9")

    // Adds a switch for the next `count` matching frames (count < 0: persistent).
    FaultRule &add(FaultKind kind, int count = 1, int cls = -1, int sub = -1, int value = -1) {
        FaultRule r;
        r.kind = kind;
        r.remaining = count;
        r.cls = cls;
        r.sub = sub;
        r.value = value;
        rules.push_back(r);
        return rules.back();
    }
    FaultRule &once(FaultKind kind, int cls = -1, int sub = -1, int value = -1) {
        return add(kind, 1, cls, sub, value);
    }
    FaultRule &always(FaultKind kind, int cls = -1, int sub = -1, int value = -1) {
        return add(kind, -1, cls, sub, value);
    }
    void clear() {
        rules.clear();
        no_heartbeat = false;
        busy = false;
        busy_peer.clear();
    }
};

// ---------------------------------------------------------------------------
// Board state (every field public; lock Board::mutex() around access)
// ---------------------------------------------------------------------------

constexpr int kPins = 32;     // pins of most models
constexpr int kMaxPins = 80;  // pins of the largest model; the pin arrays hold this many
constexpr int kCounters = 4;
constexpr int kPwmChannels = 8;
constexpr int kAdcChannels = 8;
constexpr int kDacChannels = 2;
constexpr int kI2cChannels = 2;
constexpr int kSpiChannels = 2;
constexpr int kUartChannels = 4;
constexpr int kRffeChannels = 2;
constexpr int kUserDataSize = 4096;

// Status bytes the board uses.
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusRefused = 0x01;    // settings: value refused (positive refusal)
constexpr uint8_t kStatusError = 0xFF;      // bad channel / pin / malformed request / I2C NACK
constexpr uint8_t kStatusBadLength = 0xFE;  // request payload length does not fit its command

struct Pin {
    uint8_t mode = 0;    // 0 input, 1 output, 2 open drain (others kept as sent)
    uint8_t pull = 0;    // 0 none, 1 up, 2 down
    uint8_t out = 0;     // output latch
    int ext_level = -1;  // level driven from outside (0/1); -1 = not driven
};

struct Counter {
    uint8_t setting[3] = {0, 0, 0};
    bool running = false;
    int64_t value = 0;           // as of the last advance()
    uint32_t rate_per_s = 1000;  // counts per second while running
    double frac = 0;             // fraction carried between advances
};

struct PwmChannel {
    uint32_t frequency = 1000;
    uint16_t duty = 500;
    uint16_t phase = 0;
    uint8_t polarity = 0;
    bool configured = false;
    bool running = false;
    bool counted = false;   // started with a pulse count (0 = run continuously)
    int64_t remaining = 0;  // pulses left while counted
    double frac = 0;
    std::vector<std::array<uint32_t, 3>> list;  // last pulse list: frequency, duty, phase
};

struct PwrOnPin {
    uint8_t mode = 0, pull = 0, state = 0;
};
struct PwrOnPwm {
    uint8_t enable = 0;
    uint32_t frequency = 1000;
    uint16_t duty = 500;
    uint16_t phase = 0;
    uint8_t polarity = 0;
};
// The power-on store: survives a reset; sub-commands 9 and 11 of class 2 put
// the factory defaults back.
struct PowerOnStore {
    std::array<PwrOnPin, kMaxPins> pins{};
    std::array<PwrOnPwm, kPwmChannels> pwm{};
    uint16_t io_level = 3300;             // power-on IO voltage level, millivolts
    std::vector<uint8_t> legacy_records;  // last records of the older pin form (sub 0)
};

struct AdcChannel {
    bool initialised = false;
    uint32_t setting = 0;
    uint32_t index = 0;  // next sample index of the waveform
};

struct DacChannel {
    uint32_t interval = 0;
    std::vector<uint16_t> samples;
    bool running = false;
};

// An I2C slave. Eeprom: word address of addr_bytes (1 or 2, high byte first),
// writes stay inside their page (wrap at the page boundary), reads are
// sequential and wrap at the end of the memory.
struct I2cSlave {
    enum Kind { Eeprom, RegFile } kind = Eeprom;
    int addr_bytes = 2;
    int page = 32;
    std::vector<uint8_t> mem;
    uint32_t pointer = 0;
    bool nack = false;  // present but refusing (acts as absent)
};

struct I2cBus {
    bool initialised = false;
    uint8_t mode = 0, addr_len = 0, pullup = 0;
    uint16_t own_addr = 0;
    uint32_t frequency = 0;
};

struct SpiChannel {
    bool initialised = false;
    uint8_t mode = 0, cpha = 0, cpol = 0, cs_pol = 0;
    uint32_t baud = 0;
    std::deque<uint8_t> loop;  // MOSI tied to MISO: written bytes come back on reads
    std::vector<uint8_t> last_written;
};

struct UartChannel {
    bool initialised = false;
    uint32_t baud = 115200;
    uint8_t word = 8, stop = 1, parity = 0, flow = 0;
    std::deque<uint8_t> fifo;  // TX looped back to RX
};

struct RffeChannel {
    bool initialised = false;
    uint32_t frequency = 0;
};

struct MqttSettings {
    uint8_t enable = 0;
    std::string url = "mqtt.example.lan";
    uint8_t server_ip[4] = {192, 168, 1, 10};
    int32_t port = 1883;
    std::string client_id = "vk-board";
    std::string username;
    std::string password;
    std::string pub_topic = "vk/out";
    std::string sub_topic = "vk/in";
    int32_t pub_qos = 0;
    int32_t sub_qos = 0;
};

struct LinkSettings {
    uint32_t baud = 115200;
    uint8_t parity = 0;  // 0 none, 1 odd, 2 even
    uint8_t stop = 1;    // 1 or 2
    uint8_t flow = 0;    // 0 none, 1 RTS/CTS
};

struct BootLoader {
    bool in_boot = false;        // entered with class 9 sub 0
    std::vector<uint8_t> image;  // blocks as written (offset-addressed)
    bool verified = false;
    uint32_t verified_crc = 0;
    uint32_t app_starts = 0;  // class 9 sub 2 accepted
    std::string version =
        "4.0.2";                 // boot loader version text, reported by class 0 sub 0 in boot mode
    bool verify_failed = false;  // the last verification failed: the image is not started
    bool require_verify = false;  // start only a verified image
    std::string app_version;      // firmware text the started image reports (empty: unchanged)
    // Deciphers the written image before its CRC-32 is checked (identity when unset).
    std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> decipher;
    // A board restarts after each accepted jump (to the boot loader or to the
    // application) and is away meanwhile: it answers nothing and is not found
    // by a scan for reboot_ms (sim_boot_profile.h sets these).
    int reboot_ms = 0;
    std::chrono::steady_clock::time_point away_until{};
    bool refuse_jump = false;          // the application refuses to enter the boot loader
    int64_t refuse_write_offset = -1;  // blocks written at this offset are refused ...
    int refuse_write_times = 0;        // ... this many times, then taken
};

struct BoardState {
    // identity
    int32_t sn = 0;  // a new one (class 0 sub 2) is in force from the next request on
    std::string model;
    std::string fw_version;
    uint8_t hw_major = 1, hw_minor = 0;
    bool hw_written = false;
    std::vector<uint8_t> data_block;  // class 0 sub 3
    int32_t hbt_s = 3;                // heartbeat time-out announced by discovery ("hbt"), seconds

    uint16_t io_level = 3300;  // current IO voltage level in millivolts (class 0 sub 4 / 8)

    int pin_count = kPins;  // pins this model has (pin_count_for_model); higher ones are refused
    std::array<Pin, kMaxPins> pins{};
    std::array<Counter, kCounters> counters{};
    std::array<PwmChannel, kPwmChannels> pwm{};
    PowerOnStore pwron;
    std::array<AdcChannel, kAdcChannels> adc{};
    uint32_t adc_buffer_max = 1024;  // most samples one buffer read delivers
    std::array<DacChannel, kDacChannels> dac{};
    std::array<I2cBus, kI2cChannels> i2c{};
    std::map<uint16_t, I2cSlave> i2c_slaves;  // by bus address (7- or 10-bit), on every channel
    std::array<SpiChannel, kSpiChannels> spi{};
    std::array<UartChannel, kUartChannels> uart{};
    uint32_t uart_read_max = 256;  // most bytes one UART read hands over
    std::array<RffeChannel, kRffeChannels> rffe{};
    std::map<uint8_t, std::array<uint8_t, 256>> rffe_regs;  // per slave id (present slaves)

    // network
    uint8_t ip[4] = {10, 213, 7, 2};
    uint8_t netmask[4] = {255, 255, 255, 0};
    uint8_t gateway[4] = {10, 213, 7, 1};
    uint8_t dhcp = 0;
    MqttSettings mqtt;

    std::vector<uint8_t> user_data = std::vector<uint8_t>(kUserDataSize, 0xFF);
    LinkSettings link;
    bool link_validate = true;     // refuse (status 1) link values outside the valid set
    bool link_ignore_set = false;  // answer 0 to a link write but keep the old settings
    BootLoader boot;

    uint32_t resets = 0;      // resets done (class 0 sub 6)
    uint32_t heartbeats = 0;  // heartbeats answered

    // Last request seen (after any fault), for tests that check request bytes.
    uint8_t last_cls = 0, last_sub = 0;
    std::vector<uint8_t> last_payload;
    std::vector<uint8_t> last_frame;  // the raw frame as received
};

// How many pins a model has: 80 for the VK2480, kPins for every other model.
int pin_count_for_model(const std::string &model);

// Hardware version as a text ("major.minor"), as discovery reports it ("hw").
std::string hw_version_text(const BoardState &s);

// The known ADC waveform: sample `index` of channel `ch` (12-bit sawtooth).
uint16_t adc_sample(int ch, uint32_t index);

// Whether the board is restarting after a jump (BootLoader::away_until).
bool board_away(const BoardState &s);

// CRC-32/ISO-HDLC, as the boot loader checks the image.
uint32_t crc32_ieee(const uint8_t *p, size_t n);

// ---------------------------------------------------------------------------
// Board
// ---------------------------------------------------------------------------

class Board {
  public:
    explicit Board(int32_t sn, std::string model = "VK2410", std::string fw = "4.7.1");
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    int32_t sn() const;

    // One complete request frame in, the reply out. Takes mutex() itself.
    Response handle(Framing f, const uint8_t *frame, size_t len);

    std::mutex &mutex() { return mu_; }
    BoardState &state() { return st_; }
    Faults &faults() { return faults_; }
    uint64_t frames_handled() const;

    // Sees every request the board takes, after the fault switches (a request
    // a switch drops unseen is not seen here either): class, sub-command and
    // payload. Called with mutex() held, on the front's thread; it must not
    // call back into the board. For programs that show what reached a board
    // (vksim --trace). Set before the board is served.
    using RequestObserver =
        std::function<void(uint8_t cls, uint8_t sub, const std::vector<uint8_t> &payload)>;
    void set_request_observer(RequestObserver observer);

    // Lets running counters count and PWM pulses run down to now. handle()
    // calls it; tests may call it (holding mutex()) before reading state.
    void advance();

    // Simulated reset (class 0 sub 6 does this after replying): the working
    // state restarts from the power-on store; stored settings are kept.
    void reset();
    // Factory state of everything (power-on store included), keeping the sn.
    void factory_defaults();

    // The USB key byte of this board (CRC-8 of the serial number, LSB first).
    // Takes mutex() itself.
    uint8_t usb_key() const;

    // Payload handler alone (no framing, no faults): class, sub-command and
    // payload in, reply payload out; false = the board sends no reply.
    // Caller holds mutex().
    bool dispatch(uint8_t cls, uint8_t sub, const uint8_t *p, size_t n, std::vector<uint8_t> &out);

  private:
    mutable std::mutex mu_;
    BoardState st_;
    Faults faults_;
    uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point last_advance_;
    bool reset_pending_ = false;
    RequestObserver observer_;
};

// Frame building from the board's side (also used by fronts and tests).
// Plain: CRC high byte first for link 0, low byte first for any other link.
std::vector<uint8_t> build_plain(uint8_t link, uint8_t cls, uint8_t sub, const uint8_t *p,
                                 size_t n);
// USB: body enciphered with `key`, CRC high byte first.
std::vector<uint8_t> build_usb(uint8_t key, uint8_t cls, uint8_t sub, const uint8_t *p, size_t n);

// Cuts a received byte stream into complete request frames.
class FrameSplitter {
  public:
    explicit FrameSplitter(Framing f);
    void feed(const uint8_t *p, size_t n);
    // Skips garbage before a start byte; true with one whole frame.
    bool next(std::vector<uint8_t> &frame);
    void clear() { buf_.clear(); }

  private:
    Framing f_;
    std::vector<uint8_t> buf_;
};

// In-process transport: creates a registry record (type VK_DEV_USB, VK_DEV_NET
// or VK_DEV_SERIAL) with serial number b.sn() whose five operations run
// requests through b (USB framing for USB records, plain framing with the link
// byte of the type otherwise), links it into the registry with vk_list_add and
// returns it. A NET record gets a placeholder socket so frame_transfer treats
// it as connected; its close op touches no real socket. Honours Response
// delay (a read waits at most its time-out for it) and close_after (the next
// write finds the link gone once, as after a dropped connection). The board
// must outlive the attachment: detach before it is destroyed.
vk_device_t *attach_inproc(Board &b, int type);
// Removes the record attached by attach_inproc under that serial number (the
// board's number at attach time).
void detach_inproc(int32_t sn);

}  // namespace vksim
