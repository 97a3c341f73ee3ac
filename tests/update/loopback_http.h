/*
 * Runs loopback TCP listeners for the update tests. The base class binds a socket to an OS-chosen
 * port and runs an accept thread that hands each connection to the subclass's Serve and then
 * closes it. The server maps request paths to bodies, optionally cutting a body short, and records
 * every requested path. The proxy checks credentials, records request lines and relays the
 * origin's reply byte for byte. Each subclass calls Start from its constructor and Stop from its
 * destructor, so the thread is joined before the subclass members it uses are destroyed.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the update tests, and a small
// forwarding proxy. One connection at a time, "Connection: close" always.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testing {

class LoopbackListener {
 public:
  // Port 0, left zero by a{}, lets the kernel choose a free port; getsockname then reads that port
  // back.
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Stop has already run from the subclass destructor, so this call returns at once.
  virtual ~LoopbackListener() { Stop(); }

  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 protected:
  void Start() {
    // Runs until Stop: closing the listening socket makes accept fail, which ends the loop. stop_
    // is checked again after accept, so a connection accepted during shutdown is closed without
    // being served.
    thread_ = std::thread([this] {
      while (!stop_) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        if (!stop_) Serve(c);
        close(c);
      }
    });
  }
  void Stop() {
    // The exchange lets only the first caller proceed. Shutting down and closing the socket
    // unblocks accept, so the join below can return.
    if (stop_.exchange(true)) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  virtual void Serve(int c) = 0;

  // Reads one byte at a time so nothing past the blank line is consumed. If the peer closes early,
  // the partial head is returned.
  static std::string ReadHead(int c) {
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && recv(c, &ch, 1, 0) == 1) head += ch;
    return head;
  }
  // Loops over partial sends. MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, and on any
  // error the rest of the data is dropped silently.
  static void SendAll(int c, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(c, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class LoopbackHttpServer : public LoopbackListener {
 public:
  LoopbackHttpServer() { Start(); }
  ~LoopbackHttpServer() override { Stop(); }

  // Replaces any earlier body for the path. The mutex allows this while the thread is serving.
  void Put(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = std::move(body);
  }
  // The answer for `path` announces its full length but stops after `bytes`.
  void CutAfter(const std::string& path, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    // For example, a 100-byte body cut at 10 announces Content-Length 100, sends 10 bytes and
    // closes, so the client sees a truncated reply.
    cut_[path] = bytes;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  // The path is the text between the first two spaces, so "GET /u/a HTTP/1.1" gives "/u/a"; a line
  // without spaces gives an empty path and a 404. Every path is recorded, misses included. The
  // lock is held through the send.
  void Serve(int c) override {
    std::string head = ReadHead(c);
    std::string line = head.substr(0, head.find("\r\n"));
    std::size_t a = line.find(' '), b = line.find(' ', a + 1);
    std::string path = a == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(path);
    auto it = files_.find(path);
    if (it == files_.end()) {
      SendAll(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string body = it->second;
    std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n";
    auto cut = cut_.find(path);
    // A cut longer than the body sends the whole body.
    out += cut == cut_.end() ? body : body.substr(0, cut->second);
    SendAll(c, out);
  }

  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::size_t> cut_;
  std::vector<std::string> requests_;
};

// Forwards absolute-address GETs to a loopback origin; asks for Basic
// credentials when `authorization` (the base64 of "user:password") is set.
class LoopbackProxy : public LoopbackListener {
 public:
  explicit LoopbackProxy(std::string authorization = {}) : authorization_(std::move(authorization)) { Start(); }
  ~LoopbackProxy() override { Stop(); }

  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  // Requests that fail the credential check get a 407 and are not recorded. Accepted requests are
  // recorded as their full request line.
  void Serve(int c) override {
    std::string head = ReadHead(c);
    std::string line = head.substr(0, head.find("\r\n"));
    if (!authorization_.empty() &&
        head.find("Proxy-Authorization: Basic " + authorization_ + "\r\n") == std::string::npos) {
      SendAll(c, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                 "realm=\"test\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(line);
    }
    // "GET http://127.0.0.1:PORT/path HTTP/1.1": loopback origins only.
    const std::string prefix = "GET http://127.0.0.1:";
    // rfind at position 0 tests for the prefix, so only absolute loopback addresses are forwarded.
    if (line.rfind(prefix, 0) != 0) {
      SendAll(c, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::size_t slash = line.find('/', prefix.size());
    int port = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
    std::string path = line.substr(slash, line.rfind(' ') - slash);
    int o = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(o, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      SendAll(o, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      char buf[4096];
      ssize_t n;
      while ((n = recv(o, buf, sizeof buf, 0)) > 0) SendAll(c, std::string(buf, static_cast<std::size_t>(n)));
    }
    close(o);
  }

  std::string authorization_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace quorvane::testing
