#pragma once

// The state of the administration side's small JSON models: one map keyed by the server's JSON
// keys. Setters replace the value under their key; getters convert the stored value to their
// type, and an absent or unconvertible value gives that type's empty value. Keys a model does
// not know stay in the map and pass through; copies share the map until one of them changes.

#include <QString>
#include <QVariant>
#include <QVariantMap>

template <class Model>
class VariantMapModel {
public:
    // A model holding the map unchanged, unchecked.
    static Model fromVariant(const QVariantMap& map)
    {
        Model model;
        model.m_map = map;
        return model;
    }
    QVariantMap toVariant() const { return m_map; }

protected:
    template <class T>
    T get(const QString& key) const
    {
        return m_map.value(key).template value<T>();
    }
    void set(const QString& key, const QVariant& value) { m_map.insert(key, value); }

    QVariantMap m_map;
};
