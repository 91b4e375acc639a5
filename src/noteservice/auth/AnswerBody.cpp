/*
 * Decodes the body of an HTTP answer according to its Content-Encoding, inflating gzip with zlib
 * under a size limit. `decoded` picks the case and `gunzip` streams the data through a fixed
 * buffer, so a small, highly compressed body cannot grow without bound.
 */
#include "noteservice/auth/AnswerBody.h"

#include <zlib.h>

namespace {

std::optional<QByteArray> gunzip(const QByteArray &compressed, qsizetype limit)
{
    z_stream stream {};
    // A window of 16 + MAX_WBITS accepts only a gzip header, never raw zlib data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) // 16: gzip wrapper
        return std::nullopt;
    QByteArray out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // The check runs after each chunk, so at most the limit plus one buffer is held before
        // giving up.
        if (out.size() > limit) {
            status = Z_BUF_ERROR;
            break;
        }
        // All input is used up, yet inflate left room in the buffer without ending the stream, so
        // the data is cut short.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            status = Z_DATA_ERROR; // input ended before the stream did
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<QByteArray> AnswerBody::decoded(
    const QByteArray &body, const QByteArray &contentEncoding, qsizetype limit)
{
    // Letter case and surrounding blanks are ignored: " GZIP " counts as gzip.
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    if (encoding == "gzip" || encoding == "x-gzip")
        return gunzip(body, limit);
    // The limit also applies to an unencoded body.
    if ((encoding.isEmpty() || encoding == "identity") && body.size() <= limit)
        return body;
    // Any other encoding, such as "deflate" or "br", gives none.
    return std::nullopt;
}
