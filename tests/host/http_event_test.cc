// The host's request event, built byte by byte, reads back through the same
// offset readers the module uses.

#include <gtest/gtest.h>

#include <string>

#include "framework/host_records.h"
#include "host/runtime/http_event.h"

namespace {

// Address, port, inspection class, event type and the data block's length and
// pointer all land where the module reads them.
TEST(HttpEventTest, FieldsReadBackAtTheirOffsets) {
  const std::string request = "GET / HTTP/1.1\r\nHost: files.example.test\r\n\r\n";
  const vorn_host::HttpEvent event("192.0.2.20", 8080, request);

  const HostEventReader reader(event.Event());
  EXPECT_EQ(reader.RemoteAddress(), "192.0.2.20");
  EXPECT_EQ(reader.RemotePort(), 8080u);
  EXPECT_EQ(reader.InspectionClass(), 2);
  EXPECT_EQ(reader.EventType(), 1u);
  ASSERT_EQ(reader.Payload(), static_cast<const void*>(event.Block()));

  const DataBlockReader block(event.Block());
  EXPECT_EQ(block.Length(), request.size());
  EXPECT_EQ(static_cast<const void*>(block.Data()), static_cast<const void*>(request.data()));
}

// An address longer than its 260-byte field is cut so that its NUL still fits.
TEST(HttpEventTest, LongAddressKeepsItsTerminator) {
  const vorn_host::HttpEvent event(std::string(400, 'a'), 80, "");
  EXPECT_EQ(HostEventReader(event.Event()).RemoteAddress(), std::string(259, 'a'));
  EXPECT_EQ(DataBlockReader(event.Block()).Length(), 0u);
}

}  // namespace
