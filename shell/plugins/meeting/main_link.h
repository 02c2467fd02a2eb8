#pragma once

// How GStreamer's threads reach an object that lives on the main context.

#include <functional>
#include <memory>

typedef struct _GstPromise GstPromise;
typedef struct _GstStructure GstStructure;

namespace quorvel {

// A link that other threads copy and hand work through: the work runs on the main
// context, and only while the link holds. The object it stands for cuts it as it
// goes, so work that arrives later finds nothing. Only the main context links,
// cuts or reads it; other threads only copy it and post.
class MainLink {
  public:
    MainLink() : m_linked(std::make_shared<bool>(true)) {}
    // A link that holds only once `link` is called, so that work handed over while
    // its object is still being built is dropped.
    static MainLink later() {
        MainLink out;
        *out.m_linked = false;
        return out;
    }

    void post(std::function<void()> task) const;
    bool linked() const { return *m_linked; }
    void link() const { *m_linked = true; }
    void cut() const { *m_linked = false; }

  private:
    std::shared_ptr<bool> m_linked;
};

// A promise whose reply reaches `then` on the main context while `link` holds;
// the reply is null when none came.
GstPromise* promise_on_main(const MainLink& link, std::function<void(const GstStructure* reply)> then);

} // namespace quorvel
