// The scripted test peer itself: what other tests rely on it to do.

#include <gtest/gtest.h>

#include <zlib.h>

#include <boost/asio.hpp>

#include "ScriptedPeer.h"

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using testing_peers::PeerBytes::Chunked;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

namespace {

// Decodes in a single inflate call with Z_FINISH, so the whole result must fit the 65536-byte
// output at once; window_bits picks the wrapper as zlib defines it: 15 + 16 expects gzip, 15
// expects zlib and -15 raw deflate. total_out then trims the unused tail.
std::string Inflate(const std::string& in, int window_bits) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, window_bits), Z_OK);
  std::string out(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(ScriptedPeer, ByteComposers) {
  // Pieces of at most 5 bytes, each with its hex size: "hello world" has 11 bytes, so 5, 5 and 1,
  // then the zero-size chunk and a blank line end the body; empty input gives only that end.
  EXPECT_EQ(Chunked("hello world", 5), "5\r\nhello\r\n5\r\n worl\r\n1\r\nd\r\n0\r\n\r\n");
  EXPECT_EQ(Chunked("", 5), "0\r\n\r\n");
  const std::string text(5000, 'q');
  struct Case {
    std::string bytes;
    int window_bits;
  } cases[] = {{testing_peers::PeerBytes::Gzip(text), 15 + 16},
               {testing_peers::PeerBytes::Deflate(text), 15},
               {testing_peers::PeerBytes::RawDeflate(text), -15}};
  for (const Case& c : cases) EXPECT_EQ(Inflate(c.bytes, c.window_bits), text);
  // A gzip stream starts with the bytes 1F 8B.
  EXPECT_EQ(cases[0].bytes.substr(0, 2), "\x1f\x8b");
}

// Requests with a length and chunked ones are read exactly, the rest of the
// script runs per request, and split writes arrive complete.
TEST(ScriptedPeer, ReadsRequestsAndWritesInPieces) {
  ScriptedPeer peer(Script().ReadHttpRequest().WriteSplit("0123456789", 3, 20ms).Loop());
  boost::asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), peer.port()));
  const std::string first = "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  const std::string second = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked("xyz", 2);
  for (const std::string& request : {first, second}) {
    boost::asio::write(s, boost::asio::buffer(request));
    std::string reply(10, '\0');
    // read blocks until all 10 bytes have arrived, so a reply sent in pieces is joined before it
    // is compared.
    boost::asio::read(s, boost::asio::buffer(&reply[0], reply.size()));
    EXPECT_EQ(reply, "0123456789");
  }
  EXPECT_EQ(peer.Received(0), first + second);
  // Both requests went over one connection, so Loop reran the script on it rather than needing a
  // new one.
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST(ScriptedPeer, QueuedScriptsGoToConnectionsInOrder) {
  ScriptedPeer peer(Script().Write("default").Close());
  peer.QueueScript(Script().Write("first").Close());
  boost::asio::io_context io;
  // The queued script is taken by the first connection; the next connection falls back to the
  // script given to the constructor.
  for (const char* expected : {"first", "default"}) {
    tcp::socket s(io);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), peer.port()));
    std::string got;
    boost::system::error_code ec;
    char buf[64];
    // Reads until read_some reports an error; eof then shows that the peer closed after writing.
    for (std::size_t n; (n = s.read_some(boost::asio::buffer(buf), ec)) > 0 && !ec;) got.append(buf, n);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ec, boost::asio::error::eof);
  }
}

}  // namespace
