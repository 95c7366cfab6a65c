#pragma once

// The fonts of the machine: every available font (enabled), then the font files found only in
// the font folders on disk (not enabled), one record per file. Threaded.

#include "core/inventory/InventoryScanner.h"
#include "records/BVIFont.h"
#include "records/JsonObjectList.h"

class FontScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit FontScanner(QObject* parent);
    ~FontScanner() override;

    BVIMacOSClient runScanner() override;

    static JsonObjectList<BVIFont> platformSpecificGatherFonts();
};
