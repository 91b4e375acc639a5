// Arbitrary bytes as a sign-in answer body or a callback query, read as the session reads them.
// Besides crashes and undefined behaviour it checks:
// - every kept name and value is present (not null), and encodes and decodes back to itself;
// - there are never more parameters than pieces between the "&"s;
// - whatever decodes, encodes and decodes back to itself.
#include "FuzzSupport.h"

#include "noteservice/auth/EvernoteSession.h"
#include "noteservice/auth/GCOAuth.h"

#include <QString>

#include <cstdint>

using FuzzSupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QMap<QString, QString> parameters = EvernoteSession::parametersFromQueryString(text);
    check(parameters.size() <= text.count(u'&') + 1, "more parameters than pieces");
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        check(!it.key().isNull() && !it.value().isNull(), "a kept name or value is absent");
        check(GCOAuth::URLDecodedString(GCOAuth::pcen(it.key())) == it.key(), "name does not round-trip");
        check(GCOAuth::URLDecodedString(GCOAuth::pcen(it.value())) == it.value(), "value does not round-trip");
    }
    // Decoding the whole text never yields text that encodes to something else.
    const QString decoded = GCOAuth::URLDecodedString(text);
    if (!decoded.isNull())
        check(GCOAuth::URLDecodedString(GCOAuth::pcen(decoded)) == decoded, "text does not round-trip");
    return 0;
}
