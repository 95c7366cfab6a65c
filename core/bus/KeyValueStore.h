#pragma once

// The controller's side of key-value access: readers and writers bound to its stream context.
// Both are made on the controller's thread; they bind to each new stream context and drop their
// bucket handle before the context goes away. A reader whose bind or watch failed on a live
// context tries again on a thread of its own, not on the controller's.

#include "core/bus/KeyValue.h"
#include "core/bus/MessagingController.h"

#include <QString>

#include <memory>

namespace msg::nats {

// Binds at once when the controller has a stream context (throws std::logic_error when the
// bucket cannot be bound).
std::unique_ptr<KeyValueReaderBase> makeKeyValueReader(const MessagingController& controller, const QString& bucket,
                                                       const MessagingController::JetStreamContextPtr& context);
// Creates the bucket at once; throws std::logic_error without a stream context.
std::unique_ptr<KeyValueWriterBase> makeKeyValueWriter(const MessagingController& controller, const QString& bucket,
                                                       const MessagingController::JetStreamContextPtr& context);

} // namespace msg::nats
