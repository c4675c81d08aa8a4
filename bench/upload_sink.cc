// upload_sink: a fast HTTPS sink for bench/upload that checks each upload.
//
// The Python test service tops out near 400 MB/s, below what the clients can
// send, so the benchmark receives here instead. Each request leaves N.head and
// N.json in the record directory (lengths, and the length and sha256 of the
// first multipart part), written before the answer goes out so that a client's
// exit means its record is there. Content-Length bodies only; the clients under
// test never chunk a file upload.
//
//   upload_sink --port-file F --cert server.pem --key server.key --record-dir D
//
// Serves until killed. bench/upload builds it with g++ and -lssl -lcrypto.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The body is read into blocks of 1 MiB, each handed whole to the hashing thread.
constexpr std::size_t kBlockSize = 1 << 20;
// Room in front of each block for the bytes held back from the previous one, so
// a delimiter split across blocks is still found in one contiguous window.
constexpr std::size_t kReserve = 256;
// Only this many blocks ever exist for a request. The reader waits on the empty queue when all of
// them are with the hasher, which bounds memory to about 16 MiB.
constexpr std::size_t kBlocksInFlight = 16;
// Limits both the request head and the multipart part head.
constexpr std::size_t kMaxHead = 64 << 10;
// Its Content-Length matches the two-byte body, so the client can reuse the connection.
constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Shared by every connection thread. Atomic increments give each request and connection a distinct
// number; request numbers name the record files.
std::atomic<int> request_count{0};
std::atomic<int> connection_count{0};

struct Options {
  std::string port_file;
  std::string cert;
  std::string key;
  std::string record_dir;
};

// Data() starts kReserve bytes into storage, so the scanner can copy held-back bytes in front of
// the payload without moving it.
struct Block {
  std::vector<char> storage = std::vector<char>(kReserve + kBlockSize);
  std::size_t size = 0;
  // Set only on the final block of a body; the hasher thread returns after passing it on.
  bool last = false;
  char* Data() { return storage.data() + kReserve; }
};

// Blocks travel from the TLS reader to the hashing thread and back.
class BlockQueue {
 public:
  void Push(std::unique_ptr<Block> block) {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    ready_.notify_one();
  }
  // Blocks until a block is queued, so each side waits on the other instead of spinning.
  std::unique_ptr<Block> Pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !blocks_.empty(); });
    std::unique_ptr<Block> block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Block>> blocks_;
};

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("sha256 init failed");
    }
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const char* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(context_, data, size);
  }
  // Finalizes the context, so it is meaningful once per object. Each byte becomes two lowercase
  // hex digits, 0xA3 giving "a3", so a sha256 gives 64 characters.
  std::string HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 0x0F];
    }
    return text;
  }

 private:
  EVP_MD_CTX* context_;
};

// Finds the first part of a multipart body as it streams by and hashes its
// content: everything between the part's blank line and "\r\n--boundary".
class FirstPartScanner {
 public:
  // With boundary "xyz", delimiter_ is "\r\n--xyz" (7 bytes) and opening_ is "--xyz\r\n". The body
  // must start with opening_ directly.
  explicit FirstPartScanner(std::string boundary)
      : delimiter_("\r\n--" + boundary), opening_("--" + boundary + "\r\n") {}

  void Feed(Block& block) {
    // The carry, up to delimiter_.size() - 1 bytes, must fit in the reserve in front of Data().
    // Longer boundaries stop scanning.
    if (delimiter_.size() >= kReserve) state_ = State::kBroken;
    // The part head may span blocks, so it accumulates in head_ until its blank line appears.
    if (state_ == State::kHead) {
      head_.append(block.Data(), block.size);
      const std::size_t end = head_.find("\r\n\r\n");
      if (end != std::string::npos) {
        if (head_.compare(0, opening_.size(), opening_) != 0) {
          state_ = State::kBroken;
          return;
        }
        // Bytes after the blank line are the first content and are scanned at once. From the next
        // block on, head_ is no longer used.
        std::string rest = head_.substr(end + 4);
        head_.resize(end);
        part_head_ = head_.substr(opening_.size());
        state_ = State::kContent;
        Scan(rest.data(), rest.size());
      } else if (head_.size() > kMaxHead) {
        state_ = State::kBroken;
      }
      return;
    }
    if (state_ != State::kContent) return;
    // Prepends the bytes held back by the last Scan. A 7-byte delimiter split 3 and 4 across two
    // blocks is then whole in this window.
    char* start = block.Data() - carry_.size();
    std::memcpy(start, carry_.data(), carry_.size());
    Scan(start, carry_.size() + block.size);
  }

  bool Found() const { return state_ == State::kDone; }
  std::uint64_t ContentLength() const { return content_length_; }
  std::string Digest() { return hash_.HexDigest(); }
  const std::string& PartHead() const { return part_head_; }

 private:
  enum class State { kHead, kContent, kDone, kBroken };

  // On a hit, everything before the delimiter is hashed and later blocks are ignored. Otherwise
  // the last delimiter_.size() - 1 bytes stay unhashed, since they could begin a delimiter.
  void Scan(const char* window, std::size_t size) {
    const void* hit =
        memmem(window, size, delimiter_.data(), delimiter_.size());
    if (hit) {
      const auto used =
          static_cast<std::size_t>(static_cast<const char*>(hit) - window);
      Hash(window, used);
      carry_.clear();
      state_ = State::kDone;
      return;
    }
    // With a 6-byte carry, a full block and a 7-byte delimiter, the window is 1048582 bytes:
    // 1048576 are hashed and 6 are kept.
    const std::size_t keep = std::min(delimiter_.size() - 1, size);
    Hash(window, size - keep);
    carry_.assign(window + size - keep, keep);
  }

  void Hash(const char* data, std::size_t size) {
    hash_.Update(data, size);
    content_length_ += size;
  }

  std::string delimiter_;
  std::string opening_;
  State state_ = State::kHead;
  std::string head_;
  std::string part_head_;
  std::string carry_;
  Sha256 hash_;
  std::uint64_t content_length_ = 0;
};

// The unsigned char cast keeps std::tolower defined for bytes above 0x7F.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Skips the request line and walks header lines until the blank line or the end. It matches names
// case-insensitively and returns the trimmed value of the first match.
std::optional<std::string> HeaderValue(std::string_view head,
                                       std::string_view name) {
  const std::string wanted = Lower(name);
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t begin = at + 2;
    const std::size_t end = head.find("\r\n", begin);
    if (end == std::string_view::npos || end == begin) break;
    std::string_view line = head.substr(begin, end - begin);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        Lower(Trim(line.substr(0, colon))) == wanted) {
      return std::string(Trim(line.substr(colon + 1)));
    }
    at = end;
  }
  return std::nullopt;
}

// Searches a lowercased copy but cuts from the original; Lower keeps every position. 'boundary="a
// b"; x' gives "a b" and 'boundary=abc; x' gives "abc". Without a parameter the result is empty,
// and ReceiveBody then skips scanning.
std::string BoundaryOf(const std::string& content_type) {
  const std::string lower = Lower(content_type);
  const std::size_t at = lower.find("boundary=");
  if (at == std::string::npos) return "";
  std::string value = content_type.substr(at + 9);
  if (!value.empty() && value.front() == '"') {
    const std::size_t close = value.find('"', 1);
    return value.substr(
        1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return value.substr(0, value.find_first_of("; \t"));
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The inner scope closes the stream, flushing it, before rename replaces the target in one step.
// Readers see the old file or the whole new one.
void WriteAtomically(const std::string& path, std::string_view data) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::rename(temp.c_str(), path.c_str());
}

struct Record {
  int number = 0;
  int connection = 0;
  std::string head;
  std::string request_line;
  // Stays -1 when no length was accepted, as for a Transfer-Encoding request.
  std::int64_t content_length = -1;
  std::uint64_t body_length = 0;
  bool complete = false;
  bool file_found = false;
  std::uint64_t file_length = 0;
  std::string file_sha256;
  std::string part_head;
};

// The .json file is written after .head, so a present .json means its .head is there too.
void Save(const Options& options, const Record& record) {
  const std::string base =
      options.record_dir + "/" + std::to_string(record.number);
  WriteAtomically(base + ".head", record.head);
  std::string json =
      "{\"number\": " + std::to_string(record.number) +
      ", \"connection\": " + std::to_string(record.connection) +
      ", \"request_line\": " + JsonText(record.request_line) +
      ", \"complete\": " + (record.complete ? "true" : "false") +
      ", \"content_length\": " + std::to_string(record.content_length) +
      ", \"body_length\": " + std::to_string(record.body_length) +
      ", \"file_found\": " + (record.file_found ? "true" : "false") +
      ", \"file_length\": " + std::to_string(record.file_length) +
      ", \"file_sha256\": " + JsonText(record.file_sha256) +
      ", \"part_head\": " + JsonText(record.part_head) + "}\n";
  WriteAtomically(base + ".json", json);
}

// Owns both the socket and the SSL object and frees both when destroyed, so each connection thread
// ends by dropping this object.
class TlsConnection {
 public:
  TlsConnection(SSL_CTX* context, int socket)
      : socket_(socket), ssl_(SSL_new(context)) {
    SSL_set_fd(ssl_, socket_);
  }
  ~TlsConnection() {
    SSL_free(ssl_);
    close(socket_);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool Accept() { return SSL_accept(ssl_) == 1; }

  // Up to size bytes; 0 at the end of the stream or on an error.
  std::size_t Read(char* buffer, std::size_t size) {
    std::size_t got = 0;
    return SSL_read_ex(ssl_, buffer, size, &got) == 1 ? got : 0;
  }

  bool WriteAll(std::string_view data) {
    std::size_t written = 0;
    return SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1 &&
           written == data.size();
  }

  void Shutdown() { SSL_shutdown(ssl_); }

  // Bytes read past a request's end, handed to the next request.
  std::string pending;

 private:
  int socket_;
  SSL* ssl_;
};

// Buffers in pending, so bytes after the head stay there as the start of the body. A head already
// buffered from a previous read is returned without reading. Returns nullopt when the stream ends
// or the head grows past kMaxHead.
std::optional<std::string> ReadHead(TlsConnection& connection) {
  std::string& buffer = connection.pending;
  char chunk[16 << 10];
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      return head;
    }
    if (buffer.size() > kMaxHead) return std::nullopt;
    const std::size_t got = connection.Read(chunk, sizeof chunk);
    if (got == 0) return std::nullopt;
    buffer.append(chunk, got);
  }
}

// Reads the body on this thread and scans it on another, so decryption and
// hashing overlap.
void ReceiveBody(TlsConnection& connection, Record& record,
                 const std::string& boundary) {
  BlockQueue full;
  BlockQueue empty;
  for (std::size_t i = 0; i < kBlocksInFlight; ++i)
    empty.Push(std::make_unique<Block>());
  FirstPartScanner scanner(boundary);
  std::thread hasher([&] {
    for (;;) {
      std::unique_ptr<Block> block = full.Pop();
      const bool last = block->last;
      // With no boundary, blocks still cycle through the hasher so the shutdown path stays the
      // same.
      if (!boundary.empty()) scanner.Feed(*block);
      empty.Push(std::move(block));
      if (last) return;
    }
  });

  // Callers pass only non-negative lengths here.
  const auto total = static_cast<std::uint64_t>(record.content_length);
  std::unique_ptr<Block> block = empty.Pop();
  block->size = 0;
  block->last = false;
  // The final hand-over takes no new block, leaving block null, and nothing touches it afterwards.
  auto hand_over = [&](bool last) {
    block->last = last;
    full.Push(std::move(block));
    if (!last) {
      block = empty.Pop();
      block->size = 0;
      block->last = false;
    }
  };

  // Takes at most the body's length from the bytes read with the head. Anything beyond stays in
  // pending for the next pipelined request.
  std::string& early = connection.pending;
  const std::size_t from_pending =
      static_cast<std::size_t>(std::min<std::uint64_t>(early.size(), total));
  std::size_t early_used = 0;
  while (early_used < from_pending) {
    const std::size_t take =
        std::min(kBlockSize - block->size, from_pending - early_used);
    std::memcpy(block->Data() + block->size, early.data() + early_used, take);
    block->size += take;
    early_used += take;
    record.body_length += take;
    if (block->size == kBlockSize) hand_over(false);
  }
  early.erase(0, from_pending);

  bool broken = false;
  while (record.body_length < total) {
    // Checked before each read so a block filled by the previous read moves on before more is
    // read.
    if (block->size == kBlockSize) hand_over(false);
    // Capped by what remains, so a read never takes bytes of the next request. For 2.5 MiB the
    // blocks carry 1 MiB, 1 MiB and 0.5 MiB.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
        kBlockSize - block->size, total - record.body_length));
    const std::size_t got = connection.Read(block->Data() + block->size, room);
    // Zero means the stream ended or failed, including a receive timing out.
    if (got == 0) {
      broken = true;
      break;
    }
    block->size += got;
    record.body_length += got;
  }
  // Even an empty block goes as the last one, so a zero-length body still lets the hasher return.
  hand_over(true);
  hasher.join();

  // The scanner is read only after join, so no thread still touches it.
  record.complete = !broken;
  record.file_found = scanner.Found();
  record.part_head = scanner.PartHead();
  if (record.file_found) {
    record.file_length = scanner.ContentLength();
    record.file_sha256 = scanner.Digest();
  }
}

// Runs on its own thread per connection and loops over requests on the same connection. Each
// record is saved before its answer is written.
void Serve(const Options& options, SSL_CTX* context, int socket) {
  const int number = ++connection_count;
  TlsConnection connection(context, socket);
  if (!connection.Accept()) return;
  for (;;) {
    std::optional<std::string> head = ReadHead(connection);
    if (!head) return;
    Record record;
    record.number = ++request_count;
    record.connection = number;
    record.head = *head;
    record.request_line = head->substr(0, head->find("\r\n"));
    const std::optional<std::string> length =
        HeaderValue(*head, "Content-Length");
    const std::optional<std::string> type = HeaderValue(*head, "Content-Type");
    // Any Transfer-Encoding header is refused and the connection closed, since only Content-Length
    // bodies are read.
    if (HeaderValue(*head, "Transfer-Encoding")) {
      Save(options, record);
      connection.WriteAll(
          "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n");
      return;
    }
    try {
      // A missing Content-Length means an empty body. std::stoll's invalid_argument and
      // out_of_range both derive from logic_error. A value like "12abc" parses as 12.
      record.content_length = length ? std::stoll(*length) : 0;
    } catch (const std::logic_error&) {
      record.content_length = -1;
    }
    if (record.content_length < 0) {
      Save(options, record);
      connection.WriteAll(
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n");
      return;
    }
    ReceiveBody(connection, record, type ? BoundaryOf(*type) : "");
    Save(options, record);
    // An incomplete body gets no answer; the connection closes when this returns.
    if (!record.complete) return;
    if (!connection.WriteAll(kAnswer)) return;
    const std::optional<std::string> says = HeaderValue(*head, "Connection");
    // Any value containing "close", matched case-insensitively, ends the connection after the
    // answer.
    if (says && Lower(*says).find("close") != std::string::npos) {
      connection.Shutdown();
      return;
    }
  }
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    std::string* target = name == "--port-file"    ? &options.port_file
                          : name == "--cert"       ? &options.cert
                          : name == "--key"        ? &options.key
                          : name == "--record-dir" ? &options.record_dir
                                                   : nullptr;
    if (!target)
      throw std::runtime_error("unknown option " + std::string(name));
    *target = argv[i + 1];
  }
  if (options.port_file.empty() || options.cert.empty() ||
      options.key.empty() || options.record_dir.empty()) {
    throw std::runtime_error(
        "usage: upload_sink --port-file F --cert PEM --key PEM --record-dir D");
  }
  return options;
}

SSL_CTX* MakeContext(const Options& options) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(context, options.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, options.key.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error("cannot set up TLS");
  }
  // Read ahead so that each recv brings in many records, not one.
  SSL_CTX_set_read_ahead(context, 1);
  // With read-ahead on, a 256 KiB buffer lets one receive bring in many TLS records.
  SSL_CTX_set_default_read_buffer_len(context, 256 << 10);
  return context;
}

// The zeroed address asks for port 0, so the kernel chooses a free loopback port. getsockname
// reads it back, and it is written atomically so a reader never sees a partial number.
int Listen(const Options& options) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) !=
          0) {
    throw std::runtime_error(std::string("cannot listen: ") +
                             std::strerror(errno));
  }
  WriteAtomically(options.port_file, std::to_string(ntohs(address.sin_port)));
  return listener;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Writes to a peer that has gone away then fail with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const Options options = ParseOptions(argc, argv);
    SSL_CTX* context = MakeContext(options);
    const int listener = Listen(options);
    for (;;) {
      const int socket = accept(listener, nullptr, nullptr);
      // A failed accept is retried rather than ending the server.
      if (socket < 0) continue;
      const int buffer = 4 << 20;
      // Requests a 4 MiB receive buffer. The 60-second timeout makes a stalled client's read fail
      // so its thread ends.
      setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
      timeval timeout{60, 0};
      setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      // Capturing options by reference holds because the loop never exits normally.
      std::thread([&options, context, socket] {
        Serve(options, context, socket);
      }).detach();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "upload_sink: %s\n", error.what());
    // Exit status 2 reports a failure to start: bad options, TLS setup or listening.
    return 2;
  }
}
