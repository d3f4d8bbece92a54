#pragma once

#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

// The case-insensitive filter that the aircraft and livery pickers create over a list model: the
// picker sets the source model and the filter role, then calls setFilterFixedString with what the
// user types, and the proxy keeps the rows whose filter role contains that text in any case.
// The only type of the module that documents create themselves.
class SearchModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    // The name of the current filter role; writing an unknown name filters on the display role.
    Q_PROPERTY(QString filterRoleName READ filterRoleName WRITE setFilterRoleName)

public:
    explicit SearchModel(QObject *parent = nullptr);

    QString filterRoleName() const;
    void setFilterRoleName(const QString &name);

    // The proxy's own mappings, made callable from the documents.
    Q_INVOKABLE QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    Q_INVOKABLE QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
};
