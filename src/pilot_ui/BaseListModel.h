#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// Common base of the program's list models. It gives the screens' documents the row count as a
// property and one row as a map keyed by role name, so a document can read a row's entries
// without a view.
//
// Conventions of every derived model: one column; custom roles numbered from Qt::UserRole + 1 in
// the order the model lists them, each with a name in roleNames(); data() answers only for rows
// 0..count-1 and the model's own roles (anything else is an invalid value); new items are
// appended at the end with the insert-rows notifications; look-ups by key compare exactly and
// take the first match; everything runs on the GUI thread, without locks.
class BaseListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    // Read when a binding is evaluated; the models do not signal changes of it.
    Q_PROPERTY(int count READ count)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return rowCount(); }

    // The row as a map from role name (UTF-8) to that role's data, every role of roleNames()
    // included (invalid data keeps its key); an invalid value for a row outside the model.
    Q_INVOKABLE QVariant get(int row) const;

protected:
    // Whether the index is one of this model's rows (column 0, a row below rowCount()).
    bool isRowIndex(const QModelIndex &index) const
    {
        return index.isValid() && index.model() == this && index.column() == 0 && index.row() < rowCount();
    }
};
