#pragma once

// Waits for a call that might never return, so that a test of it fails instead of hanging.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace bvtest {

// The result of call, run on a thread of its own, when it finishes within limit; nothing
// otherwise. A call still running is left to run on (detached), so the test can end.
template <class Call>
auto resultWithin(std::chrono::seconds limit, Call call) -> std::optional<decltype(call())>
{
    using Result = decltype(call());
    const auto result = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = result->get_future();
    std::thread([result, call] { result->set_value(call()); }).detach();
    if (answer.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

} // namespace bvtest
