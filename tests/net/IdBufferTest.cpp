/*
 * Checks TIdBuffer, a byte queue read from its head and written at its tail or over an index.
 * Contents reads every queued byte out as a string through ExtractBytes. The tests cover the
 * positions and errors of Find, extraction to bytes, text and streams, appending and overwriting,
 * and how the storage capacity grows by GrowthStep and compacts once the head has moved far
 * enough.
 */
#include "net/IdBuffer.h"

#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <string>

namespace vorbel {
namespace {

std::string Contents(TIdBuffer& Buffer)
{
    TIdBytes bytes;
    Buffer.ExtractBytes(bytes, -1, 0);
    return std::string(bytes.begin(), bytes.end());
}

TEST(IdBufferTest, FindReportsPositionsFromTheHead)
{
    struct Case {
        std::string Queued;
        int Discarded;  // bytes taken from the head before the search
        const char* Pattern;
        int Start;
        int Expected;
    };
    // Start counts from the current head, and so does the returned offset, which is -1 when
    // nothing matches. A match must lie wholly inside the queued bytes.
    const Case cases[] = {
        {"abc\ndef\n", 0, "\n", 0, 3},   {"abc\ndef\n", 0, "\n", 3, 3},
        {"abc\ndef\n", 0, "\n", 4, 7},   {"abc\ndef\n", 4, "\n", 0, 3},  // positions count from the new head
        {"abc\r\ndef", 0, "\r\n", 0, 3}, {"abc\r\ndef", 0, "\r\n", 4, -1},  // the pattern must match whole
        {"abc", 0, "abcd", 0, -1},                                          // longer than what is queued
        {"abc", 0, "\n", 2, -1},         {std::string("a\0b\n", 4), 0, "\n", 0, 3},  // bytes, not C strings
    };
    for (const Case& c : cases) {
        TIdBuffer buffer;
        buffer.Append(c.Queued);
        buffer.Discard(c.Discarded);
        EXPECT_EQ(c.Expected, buffer.Find(c.Pattern, c.Start)) << c.Queued << " from " << c.Start;
    }
}

TEST(IdBufferTest, FindRefusesEmptyPatternAndBadStart)
{
    TIdBuffer buffer;
    EXPECT_EQ(-1, buffer.Find("", 5));  // an empty buffer answers before any check
    buffer.Append("abc");
    try {
        buffer.Find("", 0);
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ("Buffer terminator must be specified.", e.Message);
    }
    // A start must lie inside the queued bytes, from 0 to ByteCount - 1, so 3 is already out for
    // the three bytes of abc.
    for (const int start : {-1, 3, 4}) {
        try {
            buffer.Find("b", start);
            FAIL() << "no exception for " << start;
        } catch (const EIdException& e) {
            EXPECT_EQ("Buffer start position is invalid.", e.Message);
        }
    }
}

TEST(IdBufferTest, ExtractTakesFromTheHeadOrCopiesFromAnIndex)
{
    struct Case {
        int Count;
        int Index;
        const char* Taken;
        const char* Left;
    };
    // With index -1 the bytes are removed from the head; with an index they are copied and stay
    // queued. A count of -1 takes all bytes, to the end when an index is given, while any other
    // negative count takes nothing.
    const Case cases[] = {
        {-1, -1, "hello world", ""},
        {5, -1, "hello", " world"},
        {0, -1, "", "hello world"},
        {-5, -1, "", "hello world"},  // fewer than nothing is nothing
        {11, -1, "hello world", ""},
        {5, 6, "world", "hello world"},  // with an index the bytes stay
                                         // queued
        {-1, 6, "world", "hello world"},
    };
    for (const Case& c : cases) {
        TIdBuffer buffer;
        buffer.Append("hello world");
        // The vector starts with '>' so the check shows that extracted bytes are appended after
        // what it held, not written over it.
        TIdBytes taken{'>'};
        buffer.ExtractBytes(taken, c.Count, c.Index);
        EXPECT_EQ(std::string(">") + c.Taken, std::string(taken.begin(), taken.end()))
            << c.Count << "/" << c.Index;
        EXPECT_EQ(c.Left, Contents(buffer)) << c.Count << "/" << c.Index;
    }
}

TEST(IdBufferTest, ExtractingMoreThanQueuedNamesBothCounts)
{
    TIdBuffer buffer;
    buffer.Append("abc");
    try {
        buffer.ExtractText(5);
        FAIL() << "no exception";
    } catch (const EIdNotEnoughDataInBuffer& e) {
        // The message gives the asked count and the queued count, 5 and 3, and the failed
        // extraction leaves all three bytes queued.
        EXPECT_EQ("Not enough data in buffer. (5/3)", e.Message);
    }
    EXPECT_EQ(3, buffer.ByteCount());
    // On an empty buffer, -1 asks for nothing and so does not throw.
    EXPECT_EQ("", TIdBuffer().ExtractText(-1));
}

TEST(IdBufferTest, ExtractToStreamAndText)
{
    TIdBuffer buffer;
    buffer.Append("line one\r\nline two");
    TMemoryStream stream;
    // Ten bytes are the first line with its CR LF.
    buffer.ExtractToStream(stream, 10);
    EXPECT_EQ("line one\r\n", stream.DataString());
    EXPECT_EQ("line", buffer.ExtractText(4));
    // From index 1 to the end the bytes are copied, so the stream gets two while all four bytes,
    // space included, stay queued, as the next line shows.
    buffer.ExtractToStream(stream, -1, 1);
    EXPECT_EQ("line one\r\ntwo", stream.DataString());
    EXPECT_EQ(" two", buffer.ExtractText());
}

TEST(IdBufferTest, AppendAddsAtTheTailOrOverwritesFromAnIndex)
{
    struct Case {
        const char* Queued;
        int Discarded;
        const char* Added;
        int DestIndex;
        const char* Result;
    };
    // Index -1 appends at the tail. Otherwise writing starts at that offset from the head, so
    // three bytes at offset 4 of six overwrite e and f and add one, giving seven.
    const Case cases[] = {
        {"", 0, "abc", -1, "abc"},          {"abc", 0, "def", -1, "abcdef"},
        {"abcdef", 3, "xyz", -1, "defxyz"},  // after the head moved
        {"abcdef", 0, "XY", 1, "aXYdef"},    // overwriting inside
        {"abcdef", 0, "XYZ", 4, "abcdXYZ"},  // past the end grows the count
        {"abcdef", 2, "XY", 0, "XYef"},      // the index counts from the head
        {"abc", 0, "", -1, "abc"},
    };
    for (const Case& c : cases) {
        TIdBuffer buffer;
        buffer.Append(c.Queued);
        buffer.Discard(c.Discarded);
        // Added is a C string, so char_traits length gives its size and the terminator is left out
        // of the byte vector.
        buffer.Append(TIdBytes(c.Added, c.Added + std::char_traits<char>::length(c.Added)), c.DestIndex);
        EXPECT_EQ(c.Result, Contents(buffer)) << c.Queued << " + " << c.Added << " at " << c.DestIndex;
    }
}

TEST(IdBufferTest, StorageGrowsAndCompactsByGrowthStep)
{
    TIdBuffer buffer;
    buffer.Append(std::string(100, 'a'));
    EXPECT_EQ(100, buffer.Capacity());  // the first array becomes the storage as it is
    buffer.Append(std::string(10, 'b'));
    // A growth allocates the needed total plus GrowthStep, here 110 + GrowthStep.
    EXPECT_EQ(110 + TIdBuffer::GrowthStep, buffer.Capacity());

    TIdBuffer big;
    big.Append(std::string(10000, 'x'));
    big.Discard(TIdBuffer::GrowthStep + 1);  // the head passed GrowthStep: compacted and cut
    EXPECT_EQ(10000 - TIdBuffer::GrowthStep - 1, big.ByteCount());
    // After compaction the discarded head is gone, and capacity is the remaining bytes plus one
    // GrowthStep.
    EXPECT_EQ(big.ByteCount() + TIdBuffer::GrowthStep, big.Capacity());
    big.Discard(big.ByteCount());
    // Emptying the buffer frees its storage entirely.
    EXPECT_EQ(0, big.Capacity());
    EXPECT_EQ(0, big.ByteCount());
}

}  // namespace
}  // namespace vorbel
