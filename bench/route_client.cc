// route_client: what the bench route carries, for bench/upload to compare the
// clients with. It sends a multipart upload of SIZE bytes through the CONNECT
// proxy to the sink in 64 KiB TLS writes, repeating one block from memory, so
// no file, progress or framing work is in its way. It prints the answer's body.
//
//   route_client --proxy-port P --ca ca.pem --host H --size N --block FILE
//
// FILE holds the 64 KiB block the file part repeats (bench/upload checks the
// sink's sha256 against it). bench/upload builds it with g++ and -lssl
// -lcrypto.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// Both the size of every TLS write and the exact size the block file must have: 65536 bytes.
constexpr std::size_t kWriteSize = 64 << 10;
// Used in the Content-Type header and in the opening and closing delimiter lines of the body.
constexpr std::string_view kBoundary = "route-client-boundary";

// Also prints OpenSSL's error queue, so a failed handshake or CA load shows its cause. It exits
// with status 1, the same status a non-200 answer gives.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "route_client: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

// Closes the descriptor on destruction. Copies are deleted, so only one object ever closes it.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed proxy into an
// error here instead of a SIGPIPE.
void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) Die("send to the proxy failed");
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Asks the proxy for a tunnel and reads its answer head.
void OpenTunnel(int fd, const std::string& host) {
  SendAll(fd, "CONNECT " + host + ":443 HTTP/1.1\r\nHost: " + host +
                  ":443\r\n\r\n");
  std::string head;
  char byte = 0;
  // Reads one byte at a time so nothing past the blank line is taken from the socket. Whatever
  // follows the proxy's head belongs to the TLS handshake that SSL_connect runs on the same
  // descriptor.
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n")) {
    if (recv(fd, &byte, 1, 0) != 1) Die("the proxy closed the tunnel");
    head += byte;
  }
  // Accepts a 200 status from either HTTP version; compare returns nonzero when the prefix
  // differs.
  if (head.compare(0, 12, "HTTP/1.1 200") &&
      head.compare(0, 12, "HTTP/1.0 200"))
    Die("the proxy refused: " + head.substr(0, head.find('\r')));
}

// Each call is one SSL_write_ex, so each file-part write is one 64 KiB record's worth of data. A
// short or failed write ends the process.
void WriteAll(SSL* ssl, std::string_view data) {
  std::size_t written = 0;
  if (SSL_write_ex(ssl, data.data(), data.size(), &written) != 1 ||
      written != data.size()) {
    Die("TLS write failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int proxy_port = 0;
  std::string ca, host, block_file;
  std::uint64_t size = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--proxy-port")
      proxy_port = std::atoi(argv[i + 1]);
    else if (name == "--ca")
      ca = argv[i + 1];
    else if (name == "--host")
      host = argv[i + 1];
    else if (name == "--size")
      size = std::strtoull(argv[i + 1], nullptr, 10);
    else if (name == "--block")
      block_file = argv[i + 1];
    else
      Die("unknown option " + std::string(name));
  }
  // --size may stay 0, in which case only the opening and closing lines are sent as the body.
  if (proxy_port <= 0 || ca.empty() || host.empty() || block_file.empty())
    Die("usage: route_client --proxy-port P --ca F --host H --size N --block "
        "F");
  std::ifstream in(block_file, std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  // An unreadable file yields an empty string and fails this check too.
  if (block.size() != kWriteSize) Die("the block must hold 64 KiB");

  Socket socket_fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(proxy_port));
  // The proxy is reached only on the local loopback address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_fd.Get(), reinterpret_cast<sockaddr*>(&address),
              sizeof address) != 0) {
    Die("cannot reach the proxy");
  }
  const int on = 1;
  // Disables Nagle's algorithm so the small CONNECT request and the request head go out without
  // waiting.
  setsockopt(socket_fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  OpenTunnel(socket_fd.Get(), host);

  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr ||
      SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr) != 1)
    Die("cannot load the CA");
  // The sink's certificate must chain to the given CA. SSL_set1_host below also makes it match the
  // host name, and SSL_set_tlsext_host_name sends that name as SNI.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, socket_fd.Get());
  SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set1_host(ssl, host.c_str());
  if (SSL_connect(ssl) != 1) Die("TLS handshake failed");

  const std::string opening = "--" + std::string(kBoundary) +
                              "\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Disposition: form-data; name=file; "
                              "filename=upload.bin\r\n\r\n";
  const std::string closing = "\r\n--" + std::string(kBoundary) + "--\r\n";
  // The opening is 131 bytes and the closing 29, so --size 1048576 declares a Content-Length of
  // 1048736.
  const std::uint64_t body = opening.size() + size + closing.size();
  WriteAll(ssl, "POST /upload HTTP/1.1\r\nHost: " + host +
                    "\r\nContent-Type: multipart/form-data; boundary=" +
                    std::string(kBoundary) + "\r\nContent-Length: " +
                    std::to_string(body) + "\r\n\r\n" + opening);
  // Each write is a prefix of the block, so the file part is the block repeated. For example, size
  // 100000 sends 65536 bytes and then 34464.
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = left < kWriteSize ? left : kWriteSize;
    WriteAll(ssl, std::string_view(block).substr(0, n));
    left -= n;
  }
  WriteAll(ssl, closing);

  std::string answer;
  char buffer[4096];
  std::size_t got = 0;
  // Accumulates until the head's blank line is in, then waits until the whole Content-Length body
  // has arrived.
  while (SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1) {
    answer.append(buffer, got);
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const std::size_t length_at = answer.find("Content-Length: ");
    // The header is matched case-sensitively. A match found only in the body counts as absent, and
    // a head without it ends the loop with an error.
    if (length_at == std::string::npos || length_at > end) break;
    const std::size_t length =
        std::strtoull(answer.c_str() + length_at + 16, nullptr, 10);
    if (answer.size() >= end + 4 + length) {
      std::fwrite(answer.data() + end + 4, 1, length, stdout);
      std::fputc('\n', stdout);
      SSL_free(ssl);
      SSL_CTX_free(context);
      // Exits 0 only for an HTTP/1.1 200 answer, after printing the body whatever the status.
      return answer.compare(0, 12, "HTTP/1.1 200") == 0 ? 0 : 1;
    }
  }
  // Reached when the stream ends or fails before a whole answer arrived.
  Die("no whole answer from the sink");
}
