#pragma once

// The metadata query for application bundles, in place of the system's metadata search: a
// finder that walks the application folders under the platform root and reports, for each
// bundle it finds, the attributes the metadata store would hold for it.
//
// A query is used once: set its scope, execute it, then read the results by index. Reading a
// result does the costly work (property list, executable header, bundle size), so a caller
// that stops between results saves it.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace BV {

// Names of the attributes of one result.
inline const QString kMDItemFSName = QStringLiteral("kMDItemFSName");
inline const QString kMDItemVersion = QStringLiteral("kMDItemVersion");
inline const QString kMDItemPath = QStringLiteral("kMDItemPath");
inline const QString kMDItemExecutableArchitectures = QStringLiteral("kMDItemExecutableArchitectures");
inline const QString kMDItemCopyright = QStringLiteral("kMDItemCopyright");
inline const QString kMDItemCFBundleIdentifier = QStringLiteral("kMDItemCFBundleIdentifier");
inline const QString kMDItemFSSize = QStringLiteral("kMDItemFSSize");
inline const QString kMDItemFSCreationDate = QStringLiteral("kMDItemFSCreationDate");
// Not one of the metadata store's: the dictionary of "Contents/Info.plist" as the query read
// it, so that a reader of the result need not read the file again.
inline const QString kBundleInfoDictionary = QStringLiteral("BundleInfoDictionary");

// The scope that stands for the whole computer.
inline const QString kMDQueryScopeComputer = QStringLiteral("kMDQueryScopeComputer");

class ApplicationBundleQuery {
public:
    // Polled between steps of long work; true stops it.
    using CancelCheck = std::function<bool()>;
    using Factory = std::function<std::unique_ptr<ApplicationBundleQuery>()>;

    virtual ~ApplicationBundleQuery();

    // The folders to search: kMDQueryScopeComputer or absolute folder paths. False when the
    // scope is empty or names something else.
    virtual bool setSearchScope(const QStringList& scopes) = 0;
    // Collects the results; a cancel ends the search early with the results found so far.
    // False when the search cannot run.
    virtual bool execute(const CancelCheck& cancelled) = 0;
    virtual qsizetype resultCount() const = 0;
    // The attributes of one result by their names; an attribute the bundle lacks is absent.
    virtual QVariantMap resultAttributes(qsizetype index, const CancelCheck& cancelled) const = 0;

    // A new query from the installed factory, or else the bundle finder; null when it cannot
    // be created.
    static std::unique_ptr<ApplicationBundleQuery> create();
    // Test hook: the factory that create uses; an empty one restores the bundle finder.
    static void setFactory(Factory factory);
};

// The query over the file system. The computer scope is "/Applications",
// "/System/Applications" and the "Applications" folder of every folder in "/Users", under the
// platform root. Folders are searched in name order; a bundle (a folder whose name ends in
// ".app") is a result and is not searched further; symbolic links are not followed. The walks
// below a search folder go by folder handles: a folder swapped for a link meanwhile leads
// nowhere else.
//
// Attributes: the bundle's folder name, its path, from "Contents/Info.plist" the version
// ("CFBundleShortVersionString"), copyright ("NSHumanReadableCopyright") and identifier
// ("CFBundleIdentifier"), the architectures of the executable that "CFBundleExecutable" names
// in "Contents/MacOS" (a string list), the size (sum of the sizes of the bundle's files), the
// creation (birth) time of the bundle folder when the file system records one, and the
// dictionary of the property list itself (kBundleInfoDictionary).
class ApplicationBundleFinder : public ApplicationBundleQuery {
public:
    ApplicationBundleFinder();
    ~ApplicationBundleFinder() override;

    bool setSearchScope(const QStringList& scopes) override;
    bool execute(const CancelCheck& cancelled) override;
    qsizetype resultCount() const override;
    QVariantMap resultAttributes(qsizetype index, const CancelCheck& cancelled) const override;

    // The folders of the computer scope, existing or not.
    static QStringList computerScopeFolders();

    struct Bundle;

private:
    QStringList m_folders;
    // The handles of the search folders that execute opened, and the bundles below them.
    std::vector<int> m_scopes;
    std::vector<Bundle> m_bundles;
};

} // namespace BV
