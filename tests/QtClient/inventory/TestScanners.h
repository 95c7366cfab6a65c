#pragma once

// Scanners of the tests' own for the inventory manager: each reports one field with the value
// it is given, inline or on the thread pool, with express delivery or not. A threaded scanner
// holds its scan until the test opens its gate.

#include "core/inventory/InventoryScanner.h"

#include <QSemaphore>
#include <QString>
#include <QVariant>

#include <atomic>

namespace bvtest {

// No meta-object of its own: the log lines name it "InventoryScanner".
class TestScanner : public InventoryScanner {
public:
    enum Threading { inlineScan, threadedScan };
    enum Delivery { standard, express };

    TestScanner(Threading threading, Delivery delivery, const QString& field, const QVariant& value = 1)
        : InventoryScanner(nullptr)
        , m_threaded(threading == threadedScan)
        , m_express(delivery == express)
        , m_field(field)
        , m_value(value)
    {
    }
    ~TestScanner() override
    {
        open(1000);
        waitForScan();
    }

    bool expressDelivery() const override { return m_express; }
    bool runInThread() const override { return m_threaded; }
    BVIMacOSClient runScanner() override
    {
        ++scans;
        if (m_threaded)
            m_gate.acquire();
        BVIMacOSClient record;
        if (m_value.isValid())
            record.insert(m_field, m_value);
        return record;
    }

    // Lets that many threaded scans end.
    void open(int count = 1) { m_gate.release(count); }
    // What the next scans report; an invalid value reports an empty record.
    void setValue(const QVariant& value) { m_value = value; }

    std::atomic<int> scans { 0 };

private:
    bool m_threaded;
    bool m_express;
    QString m_field;
    QVariant m_value;
    QSemaphore m_gate;
};

} // namespace bvtest
