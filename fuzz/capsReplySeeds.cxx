// Seeds of the cloud API reply harness: the replies the request acts on,
// with Retry-After in seconds and as dates, Date headers, relative and
// absolute redirects and Link paging.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

std::vector<std::string> fuzzSeeds() {
  return {
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\n\r\n",
      "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 3000000\r\n\r\n",
      "HTTP/1.1 429 Too Many Requests\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Retry-After: Sun, 06 Nov 1994 08:49:42 GMT\r\n\r\n",
      "HTTP/1.1 503 Service Unavailable\r\nDate: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
      "Retry-After: Sun Nov  6 08:49:37 1994\r\n\r\n",
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: /directory/1.0/servers\r\n\r\n",
      "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://other.zel-test.invalid/x\r\n\r\n",
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://node.zel-test.invalid:8443/n1\r\n\r\n",
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: https://[::1]:8443/x?y#z\r\n\r\n",
      "HTTP/1.1 200 OK\r\nLink: <https://d/x?cursor=abc&n=2>; rel=\"next\"\r\n\r\n",
      "HTTP/1.1 200 OK\r\nLink: <https://d/x?cursor=a%20b>; rel=next, <https://d/y>; rel=prev\r\n\r\n",
      "HTTP/1.1 402 Payment Required\r\nContent-Length: 0\r\n\r\n",
  };
}
