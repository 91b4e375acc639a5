#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// Arguments and an answer carried between the sync engine, its delegate and other threads:
// three parameters (any value a QVariant holds: a path, a date, a list of ParamResPair, a
// shared pointer to a record) and a boolean answer that is true unless somebody sets it, so a
// receiver that leaves `res` alone answers true.
//
// Keep these bags inside the synchronisation code: read the fields into named locals at once.
struct ParamResPair {
    QVariant param1;
    QVariant param2;
    QVariant param3;
    bool res = true;

    // Convenience for the common case of a path in param1.
    static ParamResPair withPath(const QString &path)
    {
        ParamResPair pair;
        pair.param1 = path;
        return pair;
    }
};

Q_DECLARE_METATYPE(ParamResPair)

using ParamResPairList = QList<ParamResPair>;
