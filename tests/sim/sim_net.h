// Network front of the simulator: serves boards the way network boards answer
// on a LAN. Per board: a UDP responder on port 5588 of its own address
// (discovery and busy query, JSON reply with the check code) and a TCP frame
// server (plain framing, link byte 0, heartbeats included) on its own address.
// Optionally one wildcard UDP socket takes broadcast requests and lets every
// non-loopback board answer from its own address.
//
// Switches live on the Board (faults(): no_heartbeat, busy / busy_peer, Delay,
// CloseAfter ...); drop_connections() closes a board's TCP connections now.
// Every address must be loopback or belong to a private network namespace.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_board.h"

namespace vksim {

struct NetBoardOptions {
    std::string ip = "127.0.0.1";   // the board's own address (must exist locally)
    uint16_t tcp_port = 5500;       // announced as "port"; 0 = any free port
    int hbt = 0;                    // announced heartbeat time-out in seconds
    bool answer_broadcast = true;   // answer requests taken by the wildcard socket
    bool wrong_check_code = false;  // send a check code that does not match
};

struct NetBoardStats {
    int accepted = 0;           // TCP connections accepted
    int discovery_replies = 0;  // UDP replies sent
    int open_connections = 0;
};

// The check code a board computes for a request's code byte, by the board's
// own copy of the rule (sim_discovery.h).
uint8_t sim_check_code(uint8_t code, int32_t sn);

class NetFront {
  public:
    NetFront();
    ~NetFront();
    NetFront(const NetFront &) = delete;
    NetFront &operator=(const NetFront &) = delete;

    // Serves `b` (which must outlive the front). Returns false when a socket
    // cannot be bound. Call before start() or while running.
    bool add(Board &b, const NetBoardOptions &opt);
    // Takes broadcast discovery requests on 0.0.0.0:5588. Only inside a
    // private network namespace. False when the port cannot be bound.
    bool enable_broadcast();
    void start();
    void stop();

    // TCP port a board listens on (useful with tcp_port 0).
    uint16_t tcp_port(int32_t sn) const;
    // Closes every TCP connection of a board now.
    void drop_connections(int32_t sn);
    NetBoardStats stats(int32_t sn) const;

  private:
    struct Entry;
    struct Conn;
    void loop();
    void wake();
    Entry *find(int32_t sn) const;
    void answer_discovery(Entry &e, const uint8_t *req, size_t n, const void *to, unsigned to_len);

    mutable std::mutex mu_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<Conn>> conns_;
    int bcast_fd_ = -1;
    int wake_r_ = -1, wake_w_ = -1;
    std::atomic<bool> stop_{false};
    std::thread th_;
};

}  // namespace vksim
