#include "support/test_support.h"

#include "resources.h"
#include "settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    auto target = path_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << content;
    return target.string();
}

bool loadSettings(const std::string& appDir, const std::vector<std::string>& args) {
    settings::__reset();
    nlohmann::json argv = nlohmann::json::array({appDir + "/corvane", "--res-mode=directory"});
    for (const auto& arg : args) {
        argv.push_back(arg);
    }
    settings::setGlobalArgs(argv);
    resources::init();
    return settings::init();
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace testing_support
