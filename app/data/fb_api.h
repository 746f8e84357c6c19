#pragma once

// Private to the access layer: the Firebird OO API and the conversion of its failures.
#include <firebird/Interface.h>

#include <string>
#include <utility>

#include "app/data/db_error.h"

namespace talvane::fbapi {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// Firebird's own text for a failed status, lines joined with "\n" as Firebird formats them.
EDatabaseError ToError(const Firebird::IStatus* status);

// A status object that raises on error; callers convert with Call().
class Status {
public:
    Status() : status_(Master()->getStatus()), wrapper_(status_) {}
    ~Status() { status_->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::ThrowStatusWrapper* get() { return &wrapper_; }

private:
    Firebird::IStatus* status_;
    Firebird::ThrowStatusWrapper wrapper_;
};

// Runs f, turning Firebird's exception into EDatabaseError.
template <typename F>
decltype(auto) Call(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const Firebird::FbException& e) {
        throw ToError(e.getStatus());
    }
}

}  // namespace talvane::fbapi
