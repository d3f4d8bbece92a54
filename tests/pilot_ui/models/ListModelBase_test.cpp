// The list-model base (row count and one row as a map by role name) and the search proxy
// (case-insensitive fixed-string filter, filter role chosen by name), on two small models: one
// whose role table holds only its own names, one that keeps Qt's standard names beside its own.

#include <QtTest>

#include "BaseListModel.h"
#include "SearchModel.h"

namespace
{
// Rows of (name, code); roles 257 "name" and 258 "code" only.
class PlainModel : public BaseListModel
{
public:
    enum Roles { NameRole = Qt::UserRole + 1, CodeRole };

    void append(const QString &name, const QString &code)
    {
        // First and last are both the row count before the append, so the third row is announced
        // as 2 to 2. The two calls must enclose the change to rows: a proxy on this model learns
        // of the new row through them.
        beginInsertRows({}, int(rows.size()), int(rows.size()));
        rows.append({name, code});
        endInsertRows();
    }
    // A flat list: rows hang under the invalid root parent alone. Giving the same count for a
    // valid index would make each row look like the parent of a whole list.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() < 0 || index.row() >= rows.size())
            return {};
        if (role == NameRole)
            return rows[index.row()].first;
        if (role == CodeRole)
            return rows[index.row()].second;
        // Other roles give an invalid QVariant, which StandardNamesModel relies on when it passes
        // -1.
        return {};
    }
    QHash<int, QByteArray> roleNames() const override { return {{NameRole, "name"}, {CodeRole, "code"}}; }

private:
    QList<QPair<QString, QString>> rows;
};

// Qt's standard role table plus "code"; data answers the display role and 257.
class StandardNamesModel : public PlainModel
{
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        // The display role is turned into NameRole and the code role passes through; everything
        // else becomes -1, for which PlainModel answers nothing. NameRole asked for directly
        // becomes -1 too, so the name is reached through the display role alone.
        return PlainModel::data(index, role == Qt::DisplayRole ? int(NameRole) : role == CodeRole ? role : -1);
    }
    QHash<int, QByteArray> roleNames() const override
    {
        // Starts from Qt's own table and not from PlainModel's, so the key "name" is absent here.
        QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
        names.insert(CodeRole, "code");
        return names;
    }
};

// Reads through the model interface, so it serves the proxy as well as a source. The codes come in
// row order, so a comparison checks order as well as membership.
QStringList filteredCodes(const QAbstractItemModel &model)
{
    QStringList codes;
    for (int row = 0; row < model.rowCount(); ++row)
        codes << model.data(model.index(row, 0), PlainModel::CodeRole).toString();
    return codes;
}
} // namespace

class ListModelBaseTest : public QObject
{
    Q_OBJECT
private slots:
    void countAndGetFollowTheRows()
    {
        PlainModel model;
        QCOMPARE(model.property("count").toInt(), 0);
        QVERIFY(!model.get(0).isValid());

        model.append("Airbus A320", "A320");
        model.append("Boeing 737-800", "B738");
        QCOMPARE(model.property("count").toInt(), 2);

        const QVariantMap row = model.get(1).toMap();
        QCOMPARE(row.size(), 2);
        QCOMPARE(row.value("name").toString(), QStringLiteral("Boeing 737-800"));
        QCOMPARE(row.value("code").toString(), QStringLiteral("B738"));
        QCOMPARE(model.get(0).toMap().value("code").toString(), QStringLiteral("A320"));

        // The two positions just outside the valid rows 0 and 1.
        QVERIFY(!model.get(-1).isValid());
        QVERIFY(!model.get(2).isValid());
    }

    void getKeepsEveryRoleNameEvenWithoutData()
    {
        StandardNamesModel model;
        model.append("Lufthansa", "A320DLH");
        const QVariantMap row = model.get(0).toMap();
        // Qt's six standard names and the model's own.
        QCOMPARE(row.size(), 7);
        QCOMPARE(row.value("display").toString(), QStringLiteral("Lufthansa"));
        QCOMPARE(row.value("code").toString(), QStringLiteral("A320DLH"));
        for (const char *name : {"decoration", "edit", "toolTip", "statusTip", "whatsThis"}) {
            // value() gives an invalid QVariant for a missing key as well, so contains() is needed
            // to show that the key is there with nothing in it.
            QVERIFY2(row.contains(name), name);
            QVERIFY2(!row.value(name).isValid(), name);
        }
    }

    void searchFiltersTheFilterRoleIgnoringCase()
    {
        PlainModel source;
        source.append("Airbus A320", "A320");
        source.append("Airbus A321", "A321");
        source.append("Boeing 737-800", "B738");
        source.append("Beech Baron", "BE58");

        SearchModel search;
        // Checked before a setter is called: the proxy must come out of its constructor ignoring
        // case.
        QCOMPARE(search.filterCaseSensitivity(), Qt::CaseInsensitive);
        search.setSourceModel(&source);
        search.setFilterRole(PlainModel::CodeRole);

        search.setFilterFixedString("a32");
        QCOMPARE(filteredCodes(search), (QStringList{"A320", "A321"}));
        // The names "Airbus A320" and "Airbus A321" hold a b too, so two hits instead of four show
        // that the codes are searched.
        search.setFilterFixedString("b");
        QCOMPARE(filteredCodes(search), (QStringList{"B738", "BE58"}));
        // A fixed string: no pattern characters.
        search.setFilterFixedString("a3.0");
        QCOMPARE(filteredCodes(search), QStringList{});
        search.setFilterFixedString("");
        QCOMPARE(search.rowCount(), 4);

        // Rows appended later pass through the filter at once.
        search.setFilterFixedString("e5");
        // "BE35" has no "E5" in it and is left out, "BE55" has. They become source rows 4 and 5.
        source.append("Beech Bonanza", "BE35");
        source.append("Beech Baron 55", "BE55");
        QCOMPARE(filteredCodes(search), (QStringList{"BE58", "BE55"}));

        // Proxy row 1 is "BE55", the sixth source row. Row numbers of proxy and source differ
        // under a filter, so an index has to be mapped before it is used on the other model.
        const QModelIndex proxyIndex = search.index(1, 0);
        const QModelIndex sourceIndex = search.mapToSource(proxyIndex);
        QCOMPARE(sourceIndex.row(), 5);
        QCOMPARE(search.mapFromSource(sourceIndex), proxyIndex);
    }

    void filterRoleByName()
    {
        PlainModel source;
        source.append("Airbus A320", "A320");
        source.append("Boeing 737-800", "B738");
        SearchModel search;
        search.setSourceModel(&source);

        search.setProperty("filterRoleName", QStringLiteral("name"));
        QCOMPARE(search.filterRole(), int(PlainModel::NameRole));
        QCOMPARE(search.property("filterRoleName").toString(), QStringLiteral("name"));
        // The code "B738" does not hold this text, so the hit shows that the role chosen by name
        // is the one searched.
        search.setFilterFixedString("boeing");
        QCOMPARE(filteredCodes(search), QStringList{"B738"});

        // Names compare exactly: a different case is no such role.
        QTest::ignoreMessage(QtWarningMsg, "no such role Name");
        // An unknown name puts the filter on the display role instead of keeping the role chosen
        // before. The expected message is registered ahead of the call that logs it, as QtTest
        // matches messages while they arrive.
        search.setProperty("filterRoleName", QStringLiteral("Name"));
        QCOMPARE(search.filterRole(), int(Qt::DisplayRole));
        // This source has no name for the display role.
        QCOMPARE(search.property("filterRoleName").toString(), QString());

        StandardNamesModel standard;
        standard.append("Lufthansa", "A320DLH");
        search.setSourceModel(&standard);
        QTest::ignoreMessage(QtWarningMsg, "no such role livery");
        search.setFilterRoleName("livery");
        QCOMPARE(search.filterRoleName(), QStringLiteral("display"));
        // Part of the name "Lufthansa" and not of the code "A320DLH": the display role is
        // searched.
        search.setFilterFixedString("hansa");
        QCOMPARE(filteredCodes(search), QStringList{"A320DLH"});
    }
};

QTEST_GUILESS_MAIN(ListModelBaseTest)
#include "ListModelBase_test.moc"
