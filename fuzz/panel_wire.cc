// The companion-socket wire: any datagram that decodes is exactly the
// encoding of what it decoded to, one that does not breaks a framing rule,
// and every notice comes back whole from its own encoding.
#include "common/panel_wire.h"

#include "fuzz_support.h"

namespace {

namespace wire = platform::panel_wire;

std::uint64_t LittleEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

void DatagramFromOutside(std::string_view datagram) {
  auto notice = wire::Decode(datagram);
  // The framing, read plainly: a 24-byte head starting "WMCD" whose length
  // field counts the bytes behind the head.
  bool framed = datagram.size() >= 24 && datagram.substr(0, 4) == "WMCD" &&
                LittleEndian(datagram.substr(4, 4)) == datagram.size() - 24;
  fuzz::Require(notice.has_value() == framed, "a datagram decodes exactly when it is framed",
                fuzz::Hex(datagram));
  if (!notice) return;
  fuzz::Require(notice->sender == LittleEndian(datagram.substr(8, 8)) &&
                    notice->tag == LittleEndian(datagram.substr(16, 8)) &&
                    notice->data == datagram.substr(24),
                "a decoded notice carries the head's fields and the bytes behind it");
  fuzz::Require(wire::Encode(*notice) == datagram, "a decoded datagram encodes back to itself");
}

void NoticeRoundTrip(fuzz::Input& in) {
  wire::Notice notice;
  notice.sender = in.U64();
  notice.tag = in.U64();
  notice.data = in.Rest();
  std::string datagram = wire::Encode(notice);
  fuzz::Require(datagram.size() == 24 + notice.data.size(), "a notice's datagram is head and data");
  auto back = wire::Decode(datagram);
  fuzz::Require(
      back && back->sender == notice.sender && back->tag == notice.tag && back->data == notice.data,
      "a notice comes back whole from its own datagram", fuzz::Hex(datagram));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DatagramFromOutside(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Input in(data, size);
  NoticeRoundTrip(in);
  return 0;
}
