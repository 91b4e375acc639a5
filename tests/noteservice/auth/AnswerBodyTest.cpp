/*
 * Table-driven check of AnswerBody::decoded, which takes a body, its Content-Encoding value and a
 * size limit and returns the decoded bytes or nullopt. The encoding name is matched ignoring case
 * and surrounding spaces, and damaged, mislabelled or unknown encodings fail. The limit is
 * inclusive: 3000 inflated bytes pass a limit of 3000 and fail 2999, and a plain body of 4 bytes
 * fails a limit of 3.
 */
#include "noteservice/auth/AnswerBody.h"

#include <gtest/gtest.h>

namespace {

// `printf 'oauth_token=a&x=1' | gzip -9 -n`
const QByteArray smallGzip
    = QByteArray::fromHex("1f8b0800000000000203cb4f2c2dc9882fc9cf4ecdb34d54abb0350400d52e3e3c11000000");
// 3000 times "a", gzip -9 -n
const QByteArray largeGzip
    = QByteArray::fromHex("1f8b0800000000000203edc13101000000c2a0aceb5fc21a1e40010000ef06c83cdc5eb80b0000");

TEST(AnswerBody, DecodesAsTheContentEncodingSays)
{
    const struct {
        const char *name;
        QByteArray body, encoding;
        qsizetype limit;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"gzip", smallGzip, "gzip", 1000, QByteArray("oauth_token=a&x=1")},
        {"gzip, other spelling", smallGzip, " GZIP ", 1000, QByteArray("oauth_token=a&x=1")},
        {"plain", "a=1", "", 1000, QByteArray("a=1")},
        {"identity", "a=1", "identity", 1000, QByteArray("a=1")},
        {"truncated gzip", smallGzip.left(smallGzip.size() - 6), "gzip", 1000, std::nullopt},
        {"not gzip at all", "a=1", "gzip", 1000, std::nullopt},
        {"unknown encoding", "a=1", "br", 1000, std::nullopt},
        {"inflates past the limit", largeGzip, "gzip", 2999, std::nullopt},
        {"inflates up to the limit", largeGzip, "gzip", 3000, QByteArray(3000, 'a')},
        {"plain past the limit", "abcd", "", 3, std::nullopt},
    };
    for (const auto &c : cases) {
        // Tags every failure with the case name, since all cases share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerBody::decoded(c.body, c.encoding, c.limit), c.expected);
    }
}

} // namespace
