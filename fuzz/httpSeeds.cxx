// Seeds of the HTTP fuzz harness: inputs that walk each reader (responses
// with fixed and chunked bodies and trailers, SOCKS 5 and HTTP CONNECT
// exchanges, token lists).

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Puts a reader number and a piece-size byte in front of canned server replies, giving each reply
// once per piece size so that the same text is cut at different places. Responses go to both the
// GET and the HEAD reader, while proxy replies and token lists go to one reader each. Bytes are
// given as numbers so that zeros inside a reply are kept.
std::string b(std::initializer_list<int> list) {
  std::string s;
  for (int c : list)
    s += char(c);
  return s;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  // The chunk size 1A is hexadecimal for the 26 letters that follow it, and the second response
  // ends with a trailer after the zero chunk.
  const std::string responses[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
      "0\r\nX-T: 1\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
      "HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 401 No\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
  };
  const std::string proxies[] = {
      b({5, 2, 1, 0, 5, 0, 0, 3, 5}) + "proxy" + b({1, 187}) + "tunnel",
      b({5, 0, 5, 0, 0, 1, 1, 2, 3, 4, 0, 80}),
      b({5, 0, 5, 0, 0, 4}) + std::string(16, '\1') + b({0, 80}),
      b({5, 255}),
  };
  const std::string connects[] = {
      "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=x\r\nContent-Length: 3\r\n\r\nabc"
      "HTTP/1.1 200 OK\r\n\r\ntunnel",
      "HTTP/1.1 200 Connection established\r\nContent-Length: 4\r\n\r\ndata",
      "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n",
  };
  std::vector<std::string> out;
  for (int piece : {0, 1, 7, 63}) {
    for (const auto& r : responses) {
      out.push_back(b({0, piece}) + r);
      out.push_back(b({1, piece}) + r);
    }
    for (const auto& p : proxies)
      out.push_back(b({2, piece}) + p);
    for (const auto& c : connects)
      out.push_back(b({3, piece}) + c);
  }
  // The token reader takes its text whole, so one piece size is enough.
  for (const char* t : {"close", "keep-alive, Close", "a,\r\n b", "x@y", "\r\nz"})
    out.push_back(b({4, 0}) + t);
  return out;
}
