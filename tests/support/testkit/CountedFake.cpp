/*
 * Tracks live fakes in a doubly linked list that runs through the fakes themselves, and finds
 * those whose reference count is not zero. The constructor links a fake in, the destructor unlinks
 * it and notes an unbalanced count in a fixed array, and TakeFaults turns both sources into
 * messages. One mutex guards the list and the array, while the counts themselves are atomic.
 */
#include "testkit/CountedFake.h"

#include <mutex>

// The live fakes, and the fakes that ended holding references, in storage of
// their own so that nothing is allocated while a test runs.
struct CCountedFakeList {
    struct CEnded {
        const char* pszWhat;
        LONG cRef;
    };
    static constexpr size_t kMaxEnded = 16;

    std::mutex mutex;  // guards everything below
    CCountedFake* pHead = nullptr;
    CEnded ended[kMaxEnded] = {};
    size_t cEnded = 0;  // may pass kMaxEnded: those beyond are counted only

    static CCountedFakeList& Instance() {
        // Never destroyed: fakes of static storage may end after main.
        static CCountedFakeList* const pList = new CCountedFakeList;
        return *pList;
    }
};

namespace {

// Words a count that is not zero: -2 gives "with 2 Release(s) too many".
std::string Held(LONG cRef) {
    if (cRef < 0) {
        return "with " + std::to_string(-cRef) + " Release(s) too many";
    }
    return "with " + std::to_string(cRef) + " reference(s) held";
}

}  // namespace

CCountedFake::CCountedFake(const char* pszWhat) : m_pszWhat(pszWhat) {
    CCountedFakeList& list = CCountedFakeList::Instance();
    std::lock_guard<std::mutex> lock(list.mutex);
    m_pNext = list.pHead;
    if (m_pNext) {
        m_pNext->m_pPrev = this;
    }
    list.pHead = this;
}

CCountedFake::~CCountedFake() {
    CCountedFakeList& list = CCountedFakeList::Instance();
    std::lock_guard<std::mutex> lock(list.mutex);
    // No predecessor means this fake is the head, so the head itself must move on.
    if (m_pPrev) {
        m_pPrev->m_pNext = m_pNext;
    } else {
        list.pHead = m_pNext;
    }
    if (m_pNext) {
        m_pNext->m_pPrev = m_pPrev;
    }
    const LONG cRef = m_cRef.load();
    if (cRef != 0) {
        // With 18 unbalanced ends, 16 are stored and cEnded reaches 18; TakeFaults then adds a
        // line for "2 more".
        if (list.cEnded < CCountedFakeList::kMaxEnded) {
            list.ended[list.cEnded] = {m_pszWhat, cRef};
        }
        ++list.cEnded;
    }
}

std::vector<std::string> CCountedFake::TakeFaults() {
    CCountedFakeList& list = CCountedFakeList::Instance();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::vector<std::string> faults;
    for (size_t i = 0; i < list.cEnded && i < CCountedFakeList::kMaxEnded; ++i) {
        faults.push_back(std::string(list.ended[i].pszWhat) + " ended " + Held(list.ended[i].cRef));
    }
    if (list.cEnded > CCountedFakeList::kMaxEnded) {
        faults.push_back(std::to_string(list.cEnded - CCountedFakeList::kMaxEnded) +
                         " more fakes ended holding references");
    }
    list.cEnded = 0;
    for (CCountedFake* pFake = list.pHead; pFake; pFake = pFake->m_pNext) {
        const LONG cRef = pFake->m_cRef.load();
        // A live fake is reported once, or it would fail each later test too. If it later ends
        // still unbalanced, the destructor notes it again.
        if (cRef != 0 && !pFake->m_bReported) {
            pFake->m_bReported = true;
            faults.push_back(std::string(pFake->m_pszWhat) + " outlives its test " + Held(cRef));
        }
    }
    return faults;
}
