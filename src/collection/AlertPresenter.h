#pragma once

#include <QString>

// Shows the few alerts the document store raises (a refused rename). The user interface shows a
// dialog; the command-line tool prints the message to standard error.
//
// Thread: main thread only.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual void showAlert(const QString &title, const QString &message, const QString &button) = 0;
};
