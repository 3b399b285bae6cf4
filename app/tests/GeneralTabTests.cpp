#include "app/UI/Settings/GeneralTab.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "app/tests/SettingsTestSupport.hpp"
#include "core/Keychain.hpp"
#include "core/LLM/AnthropicBackend.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"

namespace orvanta::generalTabTests {
namespace {

std::string messagesEvent(const nlohmann::json& payload) {
    return "event: " + payload.value("type", std::string()) + "\ndata: " + payload.dump() + "\n\n";
}

TEST(GeneralTab, KeyFieldPasteSavePlaceholders) {
    testing::SettingsFixture f;
    GeneralTab tab(f.store, f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return tab.key().checked; }));
    EXPECT_FALSE(tab.key().keySaved);
    EXPECT_EQ(tab.keyPlaceholder(), "Collez votre clé API (sk-ant-…)");

    tab.pasteKey();  // an empty clipboard changes nothing
    EXPECT_EQ(tab.key().key, "");
    f.clipboard = "\n  sk-ant-api03-zzz \t";
    tab.pasteKey();
    EXPECT_EQ(tab.key().key, "sk-ant-api03-zzz");
    EXPECT_FALSE(f.secret(Keychain::anthropicAccount)) << "pasting stores nothing";

    tab.saveKey();
    ASSERT_TRUE(f.waitFor([&] { return !tab.key().saving; }));
    EXPECT_EQ(f.secret(Keychain::anthropicAccount), "sk-ant-api03-zzz");
    EXPECT_EQ(tab.key().key, "");
    EXPECT_EQ(tab.keyPlaceholder(), "Clé enregistrée ✓ — saisissez-en une pour la remplacer");

    // A page built later starts from what the keychain holds, with an empty field.
    GeneralTab again(f.store, f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return again.key().checked; }));
    EXPECT_TRUE(again.key().keySaved);
    EXPECT_EQ(again.key().key, "");

    again.key().key = "  ";
    again.saveKey();
    ASSERT_TRUE(f.waitFor([&] { return !again.key().saving; }));
    EXPECT_FALSE(again.key().keySaved);
    EXPECT_FALSE(f.secret(Keychain::anthropicAccount));
}

class GeneralTabKeyTest : public ::testing::Test {
protected:
    GeneralTabKeyTest() {
        server.server().Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res) {
            bodies.push_back(req.body);
            res.status = status;
            if (status != 200) {
                res.set_content(R"({"type":"error","error":{"type":"authentication_error"}})", "application/json");
                return;
            }
            res.set_content(messagesEvent({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 5}}}}}}) +
                                messagesEvent({{"type", "content_block_delta"},
                                               {"delta", {{"type", "text_delta"}, {"text", "OK"}}}}) +
                                messagesEvent({{"type", "message_stop"}}),
                            "text/event-stream");
        });
        server.start();
        env = f.environment();
        env.cloudBackend = [this](const std::string& key, std::optional<std::string> workspace) {
            keys.push_back(key);
            workspaces.push_back(workspace.value_or("(none)"));
            AnthropicBackend::Options options;
            options.baseURL = server.origin();
            return std::unique_ptr<LLMBackend>(std::make_unique<AnthropicBackend>(key, workspace, options));
        };
    }

    testing::SettingsFixture f;
    testing::LocalHttpServer server;
    SettingsEnvironment env;
    int status = 200;
    std::vector<std::string> bodies, keys, workspaces;
};

TEST_F(GeneralTabKeyTest, ConnectionTestStreamsOneShortRequestWithTheStoredKey) {
    GeneralTab tab(f.store, f.actions(), env);
    tab.testKey();
    ASSERT_TRUE(f.waitFor([&] { return tab.testResult() != "Test en cours…"; }));
    EXPECT_EQ(tab.testResult(), "✗ Aucune clé enregistrée");
    EXPECT_TRUE(bodies.empty());

    f.putSecret(Keychain::anthropicAccount, "sk-ant-stocke");
    f.store.update([](SettingsData& d) {
        d.fastModel = "claude-haiku-5-5";
        d.anthropicWorkspaceID = "vudova_123";
    });
    tab.key().key = "sk-ant-tape-mais-pas-enregistre";
    tab.testKey();
    EXPECT_EQ(tab.testResult(), "Test en cours…");
    ASSERT_TRUE(f.waitFor([&] { return tab.testResult() != "Test en cours…"; }));
    EXPECT_TRUE(std::regex_match(tab.testResult(), std::regex("✓ Connexion OK \\([0-9]+ ms\\)"))) << tab.testResult();
    EXPECT_EQ(keys, (std::vector<std::string>{"sk-ant-stocke"}));
    EXPECT_EQ(workspaces, (std::vector<std::string>{"vudova_123"}));
    ASSERT_EQ(bodies.size(), 1u);
    const auto body = nlohmann::json::parse(bodies[0]);
    EXPECT_EQ(body["model"], "claude-haiku-5-5");
    EXPECT_EQ(body["max_tokens"], 8);
    EXPECT_NE(bodies[0].find("Réponds uniquement par le mot OK."), std::string::npos);

    status = 401;
    tab.testKey();
    ASSERT_TRUE(f.waitFor([&] { return tab.testResult() != "Test en cours…"; }));
    EXPECT_EQ(tab.testResult(), "✗ Clé API refusée (401)");
}

TEST(GeneralTab, AmountsInEitherNotation) {
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"5", 5.0},   {"2,5", 2.5},         {"2.5", 2.5},           {" 0 ", 0.0},      {"12,75", 12.75},
        {"", std::nullopt}, {"abc", std::nullopt}, {"1,2,3", std::nullopt}, {"inf", std::nullopt},
        {"1e400", std::nullopt}, {"+3", 3.0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(GeneralTab::parseAmount(text), value) << text;
}

TEST(GeneralTab, FolderCheckAndOllamaHint) {
    testing::SettingsFixture f;
    f.readableDocuments = 3;
    GeneralTab tab(f.store, f.actions(), f.environment());
    tab.checkFolder();
    EXPECT_EQ(tab.info(), "3 document(s) lisible(s)");
    f.store.update([](SettingsData& d) { d.ollamaModel = "mistral-small:24b"; });
    EXPECT_EQ(tab.ollamaHint(), "Installe-le avec : ollama pull mistral-small:24b");
}

}  // namespace
}  // namespace orvanta::generalTabTests
