#pragma once
// What every call of the records store answers: success, or the reason it failed as a sentence the
// user can act on. Nothing of the store throws past its interface.
#include <optional>
#include <string>
#include <utility>

namespace qx71::store {

class Status {
  public:
    Status() = default;
    static Status Fail(std::string why) {
        Status s;
        s.error_ = why.empty() ? std::string("unknown error") : std::move(why);
        return s;
    }
    bool ok() const { return error_.empty(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

  private:
    std::string error_;
};

template <class T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    // A failure; status must not be ok.
    Result(Status failure) : error_(failure.ok() ? Status::Fail("") : std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.error(); }
    Status status() const { return error_; }

    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
    Status error_;
};

}  // namespace qx71::store
