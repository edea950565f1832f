#pragma once

#include <QMetaObject>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vorn {

// What every object of a class needs, computed once per class and kept for the process.
// Thread-safe; references handed out stay valid because entries are never removed.
template <class T>
class PerClassCache {
public:
    template <class Build>
    const T& get(const QMetaObject* meta, Build&& build)
    {
        {
            std::shared_lock read(m_lock);
            auto it = m_entries.find(meta);
            if (it != m_entries.end())
                return *it->second;
        }
        std::unique_ptr<T> built = build(meta);
        std::unique_lock write(m_lock);
        return *m_entries.try_emplace(meta, std::move(built)).first->second;
    }

private:
    std::shared_mutex m_lock;
    std::unordered_map<const QMetaObject*, std::unique_ptr<T>> m_entries;
};

} // namespace vorn
