#pragma once

// Objects of one kind handed out from blocks and kept for reuse when freed, so that the ten
// thousand of a folder are made without ten thousand allocations. Free objects are chained by
// their own `Link` member; the blocks go with the pool.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

template <class T, T* T::*Link, size_t Block = 1024>
class FBlockPool
{
public:
    // Null when no block can be had.
    T* New()
    {
        if (m_pFree == nullptr) {
            std::unique_ptr<T[]> block(new (std::nothrow) T[Block]);
            if (!block)
                return nullptr;
            for (size_t i = 0; i < Block; ++i) {
                block[i].*Link = m_pFree;
                m_pFree = &block[i];
            }
            m_blocks.push_back(std::move(block));
        }
        T* item = m_pFree;
        m_pFree = item->*Link;
        item->*Link = nullptr;
        return item;
    }

    // Cleared, and kept for the next New.
    void Free(T* item)
    {
        *item = T();
        item->*Link = m_pFree;
        m_pFree = item;
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    T* m_pFree = nullptr;
};
