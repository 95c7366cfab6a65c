// Headers that nearly every test unit includes, on top of the shared Qt headers.
#pragma once

#ifdef __cplusplus
#include "cmake/pch/BvQtPch.h"

#include <gmock/gmock.h>
#include <google/protobuf/message.h>
#include <google/protobuf/repeated_field.h>
#include <gtest/gtest.h>
#endif
