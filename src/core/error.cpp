/*
 * Flattens an error's linked chain of causes, outermost first, and wraps exceptions and errno
 * values as errors of one level.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace core {

AppError AppError::from(const std::exception& ex) {
    return AppError(std::string(ex.what()));
}

AppError AppError::from_errno() {
    // errno is read here, so call this straight after the failed call, before another one can
    // overwrite it.
    return from(std::error_code(errno, std::generic_category()));
}

std::string AppError::chain() const {
    std::string out(node_->text());
    for (const Node* n = node_->cause.get(); n; n = n->cause.get()) {
        out += ": ";
        out += n->text();
    }
    return out;
}

std::vector<std::string> AppError::causes() const {
    std::vector<std::string> out;
    // Starts below the error itself: without a cause the list is empty, while depth() gives 1.
    for (const Node* n = node_->cause.get(); n; n = n->cause.get())
        out.emplace_back(n->text());
    return out;
}

std::size_t AppError::depth() const {
    std::size_t levels = 0;
    for (const Node* n = node_.get(); n; n = n->cause.get())
        ++levels;
    return levels;
}

}  // namespace core
