#pragma once

// Labels of the rule vocabulary are kept as source texts, because they are registered before
// any translator is installed, and translated when read.

#include <QString>

QString translateRuleText(const QString& source);
