// The page's Content-Security-Policy in the real web view: only the page's own script runs (the
// policy names its hash), and neither markup that carries script nor a request to the network
// gets through. What the host adds (the bootstrap, the first frame's history, its calls) is the
// web view's own and not held to the page's policy.
#include <fstream>
#include <regex>
#include <sstream>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

std::string read_page() {
  std::ifstream in(fs::path(TOLVANE_SOURCE_DIR) / "resources" / "ui.html", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// 'sha256-…' of the text, as a policy names a script.
std::string policy_hash(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return out;
}

TEST(PagePolicyTest, ThePolicyNamesThePagesOwnScript) {
  const std::string page = read_page();
  const auto open = page.find("<script>");
  const auto close = page.find("</script>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(page.find("<script", open + 1), std::string::npos) << "one script only";
  const std::string hash = policy_hash(page.substr(open + 8, close - open - 8));
  std::smatch policy;
  ASSERT_TRUE(std::regex_search(page, policy, std::regex("script-src ('sha256-[^']+')")));
  // After an edit of the script, the policy takes the new hash: scripts/seal-page puts it there.
  EXPECT_EQ(policy[1].str(), hash) << "script-src in resources/ui.html must be " << hash;
}

class PagePolicyWindowTest : public HostTest {};

TEST_F(PagePolicyWindowTest, OnlyThePagesOwnScriptRunsAndNothingReachesTheNetwork) {
  open_window(settings());
  // The page's own script ran: its functions are there (open_window waited for them).
  const ScriptResult tried = run_in_page(view(), R"js(
    const violated = [];
    document.addEventListener('securitypolicyviolation',
                              (e) => violated.push(e.effectiveDirective || e.violatedDirective));
    window.__ran = [];
    const box = document.createElement('div');
    box.innerHTML = '<img src="data:," onerror="window.__ran.push(\'handler\')">';
    document.body.appendChild(box);
    const script = document.createElement('script');
    script.textContent = "window.__ran.push('script')";
    document.body.appendChild(script);
    let fetched = 'no answer';
    try { await fetch('http://127.0.0.1:9/'); fetched = 'answered'; }
    catch (e) { fetched = 'refused'; }
    // The violations are reported as events: give them the page's next turns.
    for (let i = 0; i < 50 && violated.length < 3; ++i)
      await new Promise((r) => setTimeout(r, 20));
    return {ran: window.__ran, fetched, violated: violated.map((d) => d.split('-')[0] +
                                                                '-' + d.split('-')[1])};
  )js");
  ASSERT_TRUE(tried.ok) << tried.error;
  const auto result = nlohmann::json::parse(tried.json);
  EXPECT_EQ(result["ran"], nlohmann::json::array()) << tried.json;
  EXPECT_EQ(result["fetched"], "refused") << tried.json;
  const auto violated = result["violated"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(violated.begin(), violated.end(), "script-src"), violated.end())
      << tried.json;
  EXPECT_NE(std::find(violated.begin(), violated.end(), "connect-src"), violated.end())
      << tried.json;
}

} // namespace
} // namespace tolvane::testing_host
