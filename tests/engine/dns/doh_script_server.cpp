// A scripted HTTP/1.1-over-TLS server for the DNS-over-HTTPS client tests.
//   doh_script_server <ip> <port> <cert.pem> <key.pem> <script>
// Prints "ready" once it listens and "accept" for every TCP connection it
// accepts (so a test can count connections), then serves each connection on
// its own thread until it is killed. Every script answers a request with the
// query turned into a response (QR set) and its ID zeroed, framed or broken
// as the script's name says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

std::mutex g_out_mutex;

void say(const char* line) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Conn {
  SSL* ssl;
  int fd;
  std::string buf;

  bool send(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool fill() {
    char tmp[16384];
    int n = SSL_read(ssl, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  // Blocks until the client goes away.
  void wait_for_client_close() {
    while (fill()) buf.clear();
  }
  bool read_request(std::string* body) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return false;
    std::string head = buf.substr(0, end + 4);
    buf.erase(0, end + 4);
    std::size_t cl = 0;
    std::size_t pos = head.find("Content-Length: ");
    if (pos != std::string::npos) cl = std::strtoul(head.c_str() + pos + 16, nullptr, 10);
    while (buf.size() < cl)
      if (!fill()) return false;
    *body = buf.substr(0, cl);
    buf.erase(0, cl);
    return true;
  }
  void close_now() {
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_RDWR);
  }
};

std::string response_for(const std::string& query) {
  std::string r = query;
  if (r.size() >= 3) {
    r[0] = 0;
    r[1] = 0;
    r[2] = static_cast<char>(static_cast<unsigned char>(r[2]) | 0x80);
  }
  return r;
}

std::string padded(const std::string& answer, std::size_t size) {
  std::string r = answer;
  r.resize(size, 'x');
  return r;
}

std::string with_length(const std::string& status, const std::string& extra, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/dns-message\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string hex(std::size_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "%zx", n);
  return b;
}

// One request on one connection: `n` counts the requests of this connection.
// Returns false to end the connection.
using Script = std::function<bool(Conn&, int n, const std::string& query)>;

std::map<std::string, Script> scripts() {
  std::map<std::string, Script> s;
  s["ok"] = [](Conn& c, int, const std::string& q) {
    return c.send(with_length("200 OK", "Connection: keep-alive\r\n", response_for(q)));
  };
  s["close"] = [](Conn& c, int, const std::string& q) {
    c.send(with_length("200 OK", "Connection: close\r\n", response_for(q)));
    c.close_now();
    return false;
  };
  // Chunk extensions, trailer fields and a Content-Length that chunking overrides.
  s["chunked"] = [](Conn& c, int, const std::string& q) {
    std::string a = response_for(q);
    std::string first = a.substr(0, 5), rest = a.substr(5);
    std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\nContent-Length: 3\r\n"
                    "Transfer-Encoding: Chunked\r\n\r\n";
    r += hex(first.size()) + ";name=value\r\n" + first + "\r\n";
    r += hex(rest.size()) + "\r\n" + rest + "\r\n";
    r += "0\r\nX-Checksum: abc\r\nX-Other: 1\r\n\r\n";
    return c.send(r);
  };
  s["not_found"] = [](Conn& c, int, const std::string& q) {
    return c.send(with_length("404 Not Found", "", padded(response_for(q), 20)));
  };
  s["body11"] = [](Conn& c, int, const std::string& q) {
    return c.send(with_length("200 OK", "", padded(response_for(q), 11)));
  };
  s["body12"] = [](Conn& c, int, const std::string& q) {
    return c.send(with_length("200 OK", "", padded(response_for(q), 12)));
  };
  // A status of 200 on what is no DNS message, or no answer to the question.
  s["not_dns"] = [](Conn& c, int, const std::string&) {
    return c.send(with_length("200 OK", "", "<html><body>Bakim calismasi</body></html>"));
  };
  s["wrong_question"] = [](Conn& c, int, const std::string& q) {
    std::string r = response_for(q);
    if (r.size() > 13) r[13] = static_cast<char>(r[13] == 'z' ? 'y' : 'z');  // first letter of the name
    return c.send(with_length("200 OK", "", r));
  };
  s["wrong_id"] = [](Conn& c, int, const std::string& q) {
    std::string r = response_for(q);
    r[0] = static_cast<char>(q[0] ^ 0x55);
    r[1] = static_cast<char>(q[1] ^ 0x55);
    return c.send(with_length("200 OK", "", r));
  };
  s["echo_query"] = [](Conn& c, int, const std::string& q) { return c.send(with_length("200 OK", "", q)); };
  s["status_500"] = [](Conn& c, int, const std::string& q) {
    return c.send(with_length("500 Internal Server Error", "", response_for(q)));
  };
  s["no_length"] = [](Conn& c, int, const std::string& q) {
    return c.send("HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n\r\n" + response_for(q));
  };
  s["negative_length"] = [](Conn& c, int, const std::string& q) {
    return c.send("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" + response_for(q));
  };
  // Bodies a reader without a size bound would take as an answer.
  s["oversize_length"] = [](Conn& c, int, const std::string& q) {
    c.send(with_length("200 OK", "", padded(response_for(q), 70000)));
    c.wait_for_client_close();
    return false;
  };
  s["oversize_chunks"] = [](Conn& c, int, const std::string& q) {
    std::string body = padded(response_for(q), 70000);
    std::string r = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t off = 0; off < body.size(); off += 35000)
      r += hex(35000) + "\r\n" + body.substr(off, 35000) + "\r\n";
    r += "0\r\n\r\n";
    c.send(r);
    c.wait_for_client_close();
    return false;
  };
  s["many_chunks"] = [](Conn& c, int, const std::string& q) {
    std::string body = padded(response_for(q), 300);
    std::string r = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (char ch : body) r += std::string("1\r\n") + ch + "\r\n";
    r += "0\r\n\r\n";
    c.send(r);
    c.wait_for_client_close();
    return false;
  };
  // The stream ends where the first chunk-size line should be.
  s["cut_chunked"] = [](Conn& c, int, const std::string&) {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.close_now();
    return false;
  };
  s["slow_head"] = [](Conn& c, int, const std::string&) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n");
    c.wait_for_client_close();
    return false;
  };
  // Answers the first request of a connection, drops the connection at the
  // second without answering it.
  s["drop_second"] = [](Conn& c, int n, const std::string& q) {
    if (n > 0) {
      c.close_now();
      return false;
    }
    return c.send(with_length("200 OK", "", response_for(q)));
  };
  // Answers with keep-alive, then closes the idle connection at once.
  s["idle_close"] = [](Conn& c, int, const std::string& q) {
    c.send(with_length("200 OK", "", response_for(q)));
    usleep(50 * 1000);
    c.close_now();
    return false;
  };
  return s;
}

SSL_CTX* g_ctx = nullptr;
std::string g_script;

void serve(int fd) {
  if (g_script == "stall_handshake") {
    char b[256];
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
    ::close(fd);
    return;
  }
  SSL* ssl = SSL_new(g_ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    Conn c{ssl, fd, {}};
    auto all = scripts();
    Script& script = all.at(g_script);
    std::string query;
    for (int n = 0; c.read_request(&query); ++n)
      if (!script(c, n, query)) break;
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ip port cert key script\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  g_script = argv[5];
  if (g_script != "stall_handshake" && scripts().count(g_script) == 0) {
    std::fprintf(stderr, "unknown script %s\n", argv[5]);
    return 2;
  }
  g_ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(g_ctx, argv[3]) != 1 ||
      SSL_CTX_use_PrivateKey_file(g_ctx, argv[4], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 ||
      ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 64) != 0) {
    std::perror("listen");
    return 1;
  }
  say("ready");
  for (;;) {
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    say("accept");
    std::thread(serve, fd).detach();
  }
}
