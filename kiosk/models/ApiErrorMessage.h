#pragma once

// Why a screen could not load its data.

namespace kiosk {

enum class ApiErrorMessage {
    failedToFetchData,
};

} // namespace kiosk
