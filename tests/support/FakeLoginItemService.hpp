#pragma once

// A login item that is always enabled and ignores every request.

#include "platform/LoginItemService.hpp"

namespace zolvat::testing {

class NoLoginItems final : public platform::LoginItemService {
public:
    void registerItem() override {}
    void unregisterItem() override {}
    platform::LoginItemStatus status() const override { return platform::LoginItemStatus::enabled; }
    void openSystemSettingsLoginItems() override {}
};

}  // namespace zolvat::testing
