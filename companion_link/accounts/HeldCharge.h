// Bytes charged to an account and given back when the holder goes: what a message still
// holds in memory while it moves on in another form (a relayed message never written,
// on its way to its sender's -999 reply).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "companion_link/accounts/QueueAccount.h"

class HeldCharge {
  public:
    HeldCharge() = default;
    HeldCharge(std::shared_ptr<QueueAccount> account, size_t bytes, Pool pool)
        : account_(std::move(account)), bytes_(bytes), pool_(pool) {}
    HeldCharge(HeldCharge&& other) noexcept
        : account_(std::move(other.account_)), bytes_(std::exchange(other.bytes_, 0)),
          pool_(other.pool_) {}
    HeldCharge& operator=(HeldCharge&& other) noexcept {
        if (this != &other) {
            giveBack();
            account_ = std::move(other.account_);
            bytes_ = std::exchange(other.bytes_, 0);
            pool_ = other.pool_;
        }
        return *this;
    }
    ~HeldCharge() { giveBack(); }

  private:
    void giveBack() {
        if (account_ && bytes_ > 0)
            account_->refund(bytes_, pool_);
        bytes_ = 0;
    }

    std::shared_ptr<QueueAccount> account_;
    size_t bytes_ = 0;
    Pool pool_ = Pool::relayed;
};
