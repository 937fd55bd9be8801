#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ByteBuffer.h"

TEST(ByteBuffer, GrowthSteps) {
    std::vector<uint8> bytes(1000, 0xAB);
    CByteBuffer b;
    EXPECT_EQ(b.GetCapacity(), 256u);
    EXPECT_EQ(b.GetLength(), 0u);
    b.Append(256, bytes.data());
    EXPECT_EQ(b.GetCapacity(), 256u);
    b.Append(1, bytes.data());
    EXPECT_EQ(b.GetCapacity(), 512u);  // position 256 plus one 256-byte step
    EXPECT_EQ(b.GetLength(), 257u);

    CByteBuffer big;
    big.Append(1000, bytes.data());
    EXPECT_EQ(big.GetCapacity(), 1000u);

    CByteBuffer mid;
    mid.Append(250, bytes.data());
    mid.Append(10, bytes.data());
    EXPECT_EQ(mid.GetCapacity(), 506u);  // measured from the cursor
}

TEST(ByteBuffer, WrappedBlockIsCopiedNotTouched) {
    uint8 block[10];
    for (int i = 0; i < 10; i++) block[i] = static_cast<uint8>(i);
    const uint8 tail[4] = {0xF0, 0xF1, 0xF2, 0xF3};
    {
        CByteBuffer b(block, sizeof(block));
        EXPECT_FALSE(b.Owns());
        b.Advance(10);
        uint8* at = b.Append(4, tail);
        EXPECT_TRUE(b.Owns());
        EXPECT_EQ(b.GetCapacity(), 266u);
        EXPECT_EQ(b.GetLength(), 14u);
        EXPECT_EQ(at, b.GetBuf() + 10);
        EXPECT_EQ(memcmp(b.GetBuf(), block, 10), 0);
        EXPECT_EQ(memcmp(b.GetBuf() + 10, tail, 4), 0);
    }
    for (int i = 0; i < 10; i++) EXPECT_EQ(block[i], i);

    CByteBuffer inPlace(block, sizeof(block));
    inPlace.Advance(6);
    inPlace.Append(4, tail);  // fits: overwrites the wrapped bytes 6..9
    EXPECT_FALSE(inPlace.Owns());
    EXPECT_EQ(inPlace.GetLength(), 10u);
    EXPECT_EQ(block[6], 0xF0);
    EXPECT_EQ(block[9], 0xF3);
}

// Appending bytes of the buffer itself, with and without growth: the source block is freed by
// the growth, so the bytes must be read before that (under ASan a read after it fails).
TEST(ByteBuffer, AppendFromItsOwnBytes) {
    std::vector<uint8> pattern(300);
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<uint8>(i * 7);
    struct Case {
        const char* name;
        uint32 filled;  // bytes in the buffer before the append
        uint32 from;    // offset of the appended bytes
        uint32 count;
    } cases[] = {
        {"fits", 100, 10, 50},
        {"grows", 200, 0, 200},
        {"grows by its whole content", 256, 0, 256},
        {"grows from the tail", 300, 250, 50},
    };
    for (const Case& c : cases) {
        CByteBuffer b;
        b.Append(c.filled, pattern.data());
        std::vector<uint8> expect(pattern.begin(), pattern.begin() + c.filled);
        expect.insert(expect.end(), pattern.begin() + c.from, pattern.begin() + c.from + c.count);
        b.Append(c.count, b.GetBuf() + c.from);
        ASSERT_EQ(b.GetLength(), expect.size()) << c.name;
        EXPECT_EQ(memcmp(b.GetBuf(), expect.data(), expect.size()), 0) << c.name;
    }

    // A wrapped block that must be copied to grow.
    uint8 block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CByteBuffer wrapped(block, sizeof(block));
    wrapped.Advance(8);
    wrapped.Append(8, wrapped.GetBuf());
    ASSERT_EQ(wrapped.GetLength(), 16u);
    EXPECT_EQ(memcmp(wrapped.GetBuf() + 8, block, 8), 0);
}

TEST(ByteBuffer, CursorMoves) {
    uint8 block[16] = {};
    CByteBuffer b(block, 8);
    EXPECT_EQ(b.Advance(8), block + 8);
    EXPECT_EQ(b.Advance(1), nullptr);
    EXPECT_EQ(b.GetPos(), 8u);
    EXPECT_EQ(b.Rewind(8), block);
    b.Advance(3);
    EXPECT_THROW(b.Rewind(4), const char*);
    EXPECT_EQ(b.GetPos(), 3u);
    EXPECT_EQ(b.SetCursor(block + 8), block + 8);
    try {
        b.SetCursor(block + 9);
        FAIL();
    } catch (const char* e) {
        EXPECT_STREQ(e, "Buffer overflow");
    }
    EXPECT_EQ(b.GetPos(), 8u);

    CByteBuffer own;
    const uint8 x[3] = {1, 2, 3};
    uint8* cur = own.GetCursor();
    EXPECT_EQ(own.Append(0, x), cur);
    EXPECT_EQ(own.Append(3, nullptr), cur);
    EXPECT_EQ(own.GetLength(), 0u);
    own.Append(3, x);
    own.Append(300, std::vector<uint8>(300).data());
    uint32 cap = own.GetCapacity();
    own.RewindToStart();
    EXPECT_EQ(own.GetLength(), 303u);
    EXPECT_EQ(own.Reset(), own.GetBuf());
    EXPECT_EQ(own.GetLength(), 0u);
    EXPECT_EQ(own.GetCapacity(), cap);
}

TEST(ByteBuffer, PeekTypeStopsAtTheData) {
    CByteBuffer b;
    const uint8 attr[5] = {0x10, 0x4A, 0x00, 0x01, 0x10};
    b.Append(5, attr);
    b.RewindToStart();
    EXPECT_EQ(b.PeekType(), 0x104A);
    b.Advance(2);
    EXPECT_EQ(b.PeekType(), 0);  // 3 bytes left
    // Capacity beyond the data is not data: nothing is read from there.
    b.Reset();
    EXPECT_EQ(b.PeekType(), 0);
}
