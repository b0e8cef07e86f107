#pragma once

// A login item that is always enabled and ignores every request; it counts how often the
// system's login-items settings were asked for.

#include "platform/LoginItemService.hpp"

namespace zolvat::testing {

class NoLoginItems final : public platform::LoginItemService {
public:
    void registerItem() override {}
    void unregisterItem() override {}
    platform::LoginItemStatus status() const override { return platform::LoginItemStatus::enabled; }
    void openSystemSettingsLoginItems() override { ++settingsOpened; }

    int settingsOpened = 0;
};

}  // namespace zolvat::testing
