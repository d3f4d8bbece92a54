/*
 * Fills a flat list of aircraft types and serves it to views by role, and to callers by code or
 * row. Both sources, the user's XML and the JSON of the web API or the resources, are first parsed
 * into plain AircraftType values; fill() then turns these into MTLListModel objects within one
 * model reset. Control starts at the client's authorized signal, which runs load(); a web request
 * ends in one of two slots that meet in loadMtlList(). Whether m_aircraft is empty is the shared
 * test for "not filled yet", so a source that yields no types leaves the list open for another
 * attempt.
 */
#include "MTLAircraftListModel.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlEngine>
#include <QXmlStreamReader>

#include "MTLListModel.h"
#include "XeltApi.h"

MTLAircraftListModel::MTLAircraftListModel(XeltApi *api, QObject *parent) : BaseListModel(parent), m_api(api)
{
    // Without a client nothing is connected, so load() runs only when called directly.
    if (!m_api)
        return;
    connect(m_api, &XeltApi::authorized, this, &MTLAircraftListModel::load);
    connect(m_api, &XeltApi::mtlListReceived, this, &MTLAircraftListModel::onMtlListResponse);
    connect(m_api, &XeltApi::mtlListRequestFailed, this, &MTLAircraftListModel::onMtlListRequestFailed);
}

void MTLAircraftListModel::load()
{
    // The authorized signal can come more than once; without this check fill() would append every
    // type a second time.
    if (!m_aircraft.isEmpty()) {
        qDebug() << "MTL list already loaded";
        return;
    }
    if (!QFile::exists(QString::fromLatin1(UserListPath))) {
        qInfo() << "Initialise MTL List from XELT API";
        requestFromWebApi();
        return;
    }
    qInfo() << "Initialise MTL list from user defined mtlList.xml";
    QList<AircraftType> types;
    QString error;
    // The types are collected in a local list, so a file that fails halfway leaves nothing behind
    // in the model.
    if (!readUserList(types, error)) {
        qWarning().noquote() << "MTL list: cannot use" << UserListPath << "(" + error + "); asking the XELT API";
        requestFromWebApi();
        return;
    }
    fill(types);
}

void MTLAircraftListModel::requestFromWebApi()
{
    if (m_api)
        m_api->requestMtlList();
}

bool MTLAircraftListModel::readUserList(QList<AircraftType> &types, QString &error)
{
    QFile file(QString::fromLatin1(UserListPath));
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    // Only the start elements "aircraft" and "texture" count, wherever they stand; a texture
    // belongs to the last aircraft before it.
    QXmlStreamReader xml(&file);
    // Stops at the end of the document as well as at a parse error; hasError() below tells the two
    // apart.
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("aircraft")) {
            types.append({attributes.value("designator").toString(), attributes.value("name").toString(),
                          attributes.value("manufacturer").toString(),
                          {}});
        } else if (xml.name() == QLatin1String("texture") && !types.isEmpty()) {
            // A texture ahead of the first aircraft has no type to belong to and is skipped, since
            // last() must not be called on an empty list.
            types.last().liveries.append(
                {attributes.value("mtl_name").toString(), attributes.value("name").toString()});
        }
    }
    if (xml.hasError()) {
        error = QStringLiteral("%1 at line %2, column %3")
                    .arg(xml.errorString())
                    .arg(xml.lineNumber())
                    .arg(xml.columnNumber());
        return false;
    }
    if (types.isEmpty()) {
        error = QStringLiteral("no aircraft in it");
        return false;
    }
    return true;
}

QList<MTLAircraftListModel::AircraftType> MTLAircraftListModel::readJsonList(const QJsonDocument &document)
{
    // Members of another JSON type than the one read count as empty.
    QList<AircraftType> types;
    // A document that holds no array gives an empty one here, and so an empty result rather than
    // an error.
    const QJsonArray aircraft = document.array();
    for (const QJsonValue &value : aircraft) {
        const QJsonObject type = value.toObject();
        AircraftType entry{type.value("icaoCode").toString(), type.value("model").toString(),
                           type.value("manufacture").toObject().value("name").toString(),
                           {}};
        const QJsonArray textures = type.value("aircraftTextures").toArray();
        for (const QJsonValue &texture : textures) {
            const QJsonObject livery = texture.toObject();
            entry.liveries.append({livery.value("mtlId").toString(), livery.value("name").toString()});
        }
        types.append(std::move(entry));
    }
    return types;
}

void MTLAircraftListModel::fill(const QList<AircraftType> &types)
{
    beginResetModel();
    // Set while the reset is open, so that createMtlListModel() sends no insert-rows notifications
    // inside it; cleared before endResetModel(), whose listeners then find the model back in its
    // normal state.
    m_resetting = true;
    for (const AircraftType &type : types) {
        MTLListModel *model = createMtlListModel(type.code, type.name, type.manufacturer);
        for (const Livery &livery : type.liveries)
            model->createMtl(livery.mtlName, livery.description);
    }
    m_resetting = false;
    endResetModel();
}

void MTLAircraftListModel::loadMtlList(const QJsonDocument &document)
{
    // Checked again here because the list may have been filled between the request and its reply.
    if (!m_aircraft.isEmpty()) {
        qDebug() << "MTL list already loaded";
        return;
    }
    fill(readJsonList(document));
    qInfo() << "MTL List loaded";
    // Emitted even when the document held no types, so listeners cannot take it as proof of a
    // non-empty list.
    emit mtlListLoaded();
}

void MTLAircraftListModel::onMtlListResponse(const QJsonDocument &document)
{
    loadMtlList(document);
}

void MTLAircraftListModel::onMtlListRequestFailed()
{
    qWarning() << "MTL list request failed";
    QFile file(QString::fromLatin1(BuiltInListPath));
    // Stays a null document when the resource cannot be opened; loadMtlList() then adds no types
    // but still signals.
    QJsonDocument document;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        document = QJsonDocument::fromJson(QString::fromUtf8(file.readAll()).toUtf8());
    loadMtlList(document);
}

MTLListModel *MTLAircraftListModel::createMtlListModel(const QString &code, const QString &name,
                                                       const QString &manufacturer)
{
    auto *model = new MTLListModel(this);
    model->setCode(code);
    model->setName(name);
    model->setManufacturer(manufacturer);
    // Handed to documents by the invokables; this model keeps it.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    // Inside a reset the reset itself announces the rows.
    if (!m_resetting)
        beginInsertRows(QModelIndex(), int(m_aircraft.size()), int(m_aircraft.size()));
    // Must stand between the begin and end calls. With three types held, the announced first and
    // last row are both 3, which is the index this append fills.
    m_aircraft.append(model);
    if (!m_resetting)
        endInsertRows();
    return model;
}

int MTLAircraftListModel::aircraftIndex(const QString &code) const
{
    // Compares case-sensitively and stops at the first match, so a later type with the same code
    // is reachable only by its row.
    for (int i = 0; i < m_aircraft.size(); ++i) {
        if (m_aircraft.at(i)->code() == code)
            return i;
    }
    return -1;
}

MTLListModel *MTLAircraftListModel::getMtlListModelByAircraftCode(const QString &code) const
{
    const int index = aircraftIndex(code);
    return index < 0 ? nullptr : m_aircraft.at(index);
}

MTLListModel *MTLAircraftListModel::getMtlListModelByIndex(int index) const
{
    return index >= 0 && index < m_aircraft.size() ? m_aircraft.at(index) : nullptr;
}

int MTLAircraftListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_aircraft.size());
}

QVariant MTLAircraftListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= m_aircraft.size())
        return {};
    const MTLListModel *type = m_aircraft.at(index.row());
    switch (role) {
    case AircraftNameRole:
        return type->name();
    case AircraftCodeRole:
        return type->code();
    case AircraftManufacturerRole:
        return type->manufacturer();
    // Other roles, Qt::DisplayRole among them, give an invalid QVariant.
    default:
        return {};
    }
}

QHash<int, QByteArray> MTLAircraftListModel::roleNames() const
{
    return {{AircraftNameRole, "name"}, {AircraftCodeRole, "code"}, {AircraftManufacturerRole, "manufacturer"}};
}
