/*
 * Checks PLDATransform from two sides. One side runs fixture models built by a script, and the
 * numeric test compares the results with values that a Python reference program leaves in the same
 * directory. The other side swaps in an in-process fake model: taggedEmbeddings writes each row's
 * index into its first value, FakePldaModel echoes it and records the row count of every call, and
 * the tests read batching, order, warm-up, cancellation and refusals from that record. The fake's
 * settings and its record live in one shared FakePlda, which a test keeps hold of while the
 * transform predicts.
 */
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>

namespace PLDATransformTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::readFloats;
using testsupport::writeFloats;

// The generator is taken by reference, so successive calls continue one sequence; adding or
// reordering calls changes all the data drawn after that point.
std::vector<float> randomFloats(std::mt19937& rng, std::size_t count, float scale) {
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& v : values) v = normal(rng);
    return values;
}

// Cuts the flat array into consecutive rows and drops a trailing remainder shorter than width. The
// width must be above zero, since it is also the loop's step.
std::vector<std::vector<float>> rowsOf(const std::vector<float>& flat, std::size_t width) {
    std::vector<std::vector<float>> rows;
    for (std::size_t i = 0; i + width <= flat.size(); i += width) rows.emplace_back(flat.begin() + i, flat.begin() + i + width);
    return rows;
}

using nimbrel::testsupport::errorText;

// A PldaRho stand-in written in C++: records the row count of every call and
// answers row i with (first value of the row) + j in column j.
struct FakePlda {
    // Guards calls only. The other fields are read during a prediction without it, so set them
    // before calling transform.
    std::mutex mutex;
    std::vector<std::int64_t> calls;
    std::string outputName = "rho";
    std::int64_t outputColumns = PLDATransform::rhoDimension;
    // Optional hook, run after the call is recorded and before any output is built. If it throws,
    // the prediction fails but its row count stays in calls.
    std::function<void(std::int64_t rows)> onCall;

    // Returns a copy made under the lock, so a test can compare it without holding the mutex.
    std::vector<std::int64_t> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class FakePldaModel {
public:
    // Builds the fake, registers it under the name, then loads it by that name as an ordinary
    // model would be loaded.
    explicit FakePldaModel(std::shared_ptr<FakePlda> fake, const std::string& name = "PldaRhoFake.mlmodelc") : fake_(std::move(fake)) {
        ml::FakeModel model;
        model.description.inputDescriptionsByName["embeddings"] = {
            "embeddings", ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{{-1, 256}}};
        // The lambda holds its own shared_ptr, so the FakePlda lives as long as the registered
        // prediction function does.
        model.predict = [fake = fake_](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto in = input.featureValue("embeddings")->multiArrayValue();
            const std::int64_t n = in->shape()[0];
            {
                // The inner scope releases the mutex before onCall runs, so a hook may call seen()
                // without deadlocking.
                std::lock_guard lock(fake->mutex);
                fake->calls.push_back(n);
            }
            if (fake->onCall) fake->onCall(n);
            ml::MLMultiArray out({n, fake->outputColumns}, ml::MLMultiArrayDataType::float32);
            // Input rows are 256 values apart, output rows outputColumns apart. With 128 columns,
            // a row 2 whose first value is 2 writes 2 + 5 = 7 to column 5, at flat index 2 * 128 +
            // 5 = 261.
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < fake->outputColumns; ++j)
                    out.setValue(i * fake->outputColumns + j, in->value(i * 256) + static_cast<double>(j));
            ml::MLDictionaryFeatureProvider result;
            result.set(fake->outputName, ml::MLFeatureValue(out));
            return result;
        };
        // Registration has to come before the load, which finds the model by name.
        registration_.emplace(ml::FakeModelBackend::registerModel(name, std::move(model)));
        model_.emplace(ml::MLModel::load(name));
    }
    const ml::MLModel& model() const { return *model_; }

private:
    // Members are destroyed in reverse order: the loaded model goes first, then its registration,
    // then this reference to the fake.
    std::shared_ptr<FakePlda> fake_;
    std::optional<ml::FakeModelBackend::Registration> registration_;
    std::optional<ml::MLModel> model_;
};

// Small whole numbers are exact in float, so tests can compare the echoed tags with EXPECT_EQ
// instead of a tolerance.
std::vector<std::vector<float>> taggedEmbeddings(std::size_t count) {
    std::vector<std::vector<float>> rows(count, std::vector<float>(256, 0.5f));
    for (std::size_t i = 0; i < count; ++i) rows[i][0] = static_cast<float>(i);
    return rows;
}

TEST(PLDATransform, MatchesTheNumPyProjectionAndScoresOnRandomParameters) {
    TempDir dir;
    std::mt19937 rng(38);
    const auto embeddings = randomFloats(rng, 70 * 256, 1.0f);
    auto weights = randomFloats(rng, 256 * 128, 0.0625f);
    const auto bias = randomFloats(rng, 128, 0.5f);
    // The bias goes behind the matrix in one file: 256 * 128 = 32768 weights, then 128 bias
    // values, 32896 in all.
    weights.insert(weights.end(), bias.begin(), bias.end());
    writeFloats(dir / "embeddings.f32", embeddings);
    writeFloats(dir / "weights.f32", weights);
    writeFloats(dir / "psi.f32", randomFloats(rng, 128, 1.0f));
    // The script is given only the directory, so the input files must be written before this call,
    // and their names are part of the agreement with it. Its results are read back below from
    // out_rho.f32 and scores.json.
    orvanta::testing::runTool({"/usr/bin/python3", orvanta::testing::sourcePath("nimbrel/tests/support/plda_reference.py").string(),
                               dir.path().string()});
    const auto model = testsupport::runFixtureScript("offline_diarizer_fixtures.py", "plda_rho", dir / "PldaRho.mlmodelc",
                                                     {"weights=" + (dir / "weights.f32").string()});

    const PLDATransform plda(ml::MLModel::load(model), {1.0, 2.0});
    const auto rho = plda.transform(rowsOf(embeddings, 256));
    const auto expected = readFloats(dir / "out_rho.f32");
    ASSERT_EQ(rho.size(), 70u);  // batches of 32, 32 and 6 joined in order
    double worst = 0;
    for (std::size_t i = 0; i < rho.size(); ++i) {
        ASSERT_EQ(rho[i].size(), 128u);
        for (std::size_t j = 0; j < 128; ++j) worst = std::max(worst, std::abs(rho[i][j] - expected[i * 128 + j]));
    }
    EXPECT_LT(worst, 1e-4);

    std::ifstream scoresFile(dir / "scores.json");
    const auto scores = nlohmann::json::parse(scoresFile);
    // Scores compare neighbouring rows, so 70 rows give 69 pairs.
    ASSERT_EQ(scores.size(), 69u);
    for (std::size_t i = 0; i < 69; ++i)
        EXPECT_NEAR(PLDATransform::score(rho[i], rho[i + 1]), scores[i].get<double>(), 1e-5) << i;

    // The single form gives the same row as the batch it came from.
    const auto single = plda.transform(std::span<const float>(embeddings.data() + 40 * 256, 256));
    // Row 40 was the ninth row of the second batch (rows 32 to 63), so this also catches a batch
    // offset error. The tolerance leaves room for a batch of one to round differently.
    ASSERT_EQ(single.size(), 128u);
    for (std::size_t j = 0; j < 128; ++j) EXPECT_NEAR(single[j], rho[40][j], 1e-5);
    EXPECT_EQ(plda.phiParameters(), (std::vector<double>{1.0, 2.0}));
}

TEST(PLDATransform, PredictsInBatchesOfAtMost32AfterOneWarmup) {
    auto fake = std::make_shared<FakePlda>();
    FakePldaModel model(fake);
    const PLDATransform plda(model.model(), {});

    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(fake->seen().empty());  // no warm-up for nothing

    const auto rho = plda.transform(taggedEmbeddings(70));
    // The leading 1 is the warm-up; the rest is 70 = 32 + 32 + 6.
    EXPECT_EQ(fake->seen(), (std::vector<std::int64_t>{1, 32, 32, 6}));
    ASSERT_EQ(rho.size(), 70u);
    for (std::size_t i = 0; i < rho.size(); ++i) {
        ASSERT_EQ(rho[i].size(), 128u);
        // The tag in column 0 shows that joining the batches kept the input order; column 127
        // shows that each row was copied to its end.
        EXPECT_EQ(rho[i][0], static_cast<double>(i));
        EXPECT_EQ(rho[i][127], static_cast<double>(i) + 127.0);
    }

    // Cleared without the mutex, which relies on no prediction still running once transform has
    // returned.
    fake->calls.clear();
    (void)plda.transform(taggedEmbeddings(32));
    (void)plda.transform(taggedEmbeddings(33));
    // Warm-up happens once per transform call, not once per object. 32 rows give 1, 32; 33 rows
    // give 1, 32, 1, where the last 1 is the leftover row and not a warm-up.
    EXPECT_EQ(fake->seen(), (std::vector<std::int64_t>{1, 32, 1, 32, 1}));
}

TEST(PLDATransform, RefusesWrongSizesBeforeAnyPrediction) {
    auto fake = std::make_shared<FakePlda>();
    FakePldaModel model(fake);
    const PLDATransform plda(model.model(), {});

    auto embeddings = taggedEmbeddings(40);
    // Row 35 would fall in the second batch. The empty call record at the end therefore proves
    // that all widths are checked up front, before the warm-up and the first batch.
    embeddings[35].resize(255);
    EXPECT_EQ(errorText([&] { (void)plda.transform(embeddings); }),
              "Invalid configuration: Expected 256-dim embeddings, got 255");
    embeddings[35].resize(257);
    EXPECT_THROW((void)plda.transform(embeddings), OfflineDiarizationError);
    const std::vector<float> short255(255, 1.0f);
    EXPECT_EQ(errorText([&] { (void)plda.transform(std::span<const float>(short255)); }),
              "Invalid configuration: Expected 256-dim embedding, got 255");
    EXPECT_TRUE(fake->seen().empty());
}

TEST(PLDATransform, RefusesOutputsItCannotRead) {
    TempDir dir;
    std::vector<float> weights(256 * 128 + 128, 0.01f);
    writeFloats(dir / "weights.f32", weights);
    // The output=features argument gives the model a differently named output, so the lookup of
    // rho has to fail.
    const auto renamed = testsupport::runFixtureScript("offline_diarizer_fixtures.py", "plda_rho", dir / "Renamed.mlmodelc",
                                                       {"weights=" + (dir / "weights.f32").string(), "output=features"});
    const PLDATransform onnx(ml::MLModel::load(renamed), {});
    EXPECT_EQ(errorText([&] { (void)onnx.transform(taggedEmbeddings(3)); }),
              "Processing failed: PldaRho model did not produce rho output");

    // Fewer values than rows x 128: refused rather than read past the output.
    auto fake = std::make_shared<FakePlda>();
    // Two rows of 127 columns make 254 values where 2 * 128 = 256 are needed. The message quotes
    // the two-row batch, not the one-row warm-up.
    fake->outputColumns = 127;
    FakePldaModel narrow(fake);
    const PLDATransform plda(narrow.model(), {});
    EXPECT_EQ(errorText([&] { (void)plda.transform(taggedEmbeddings(2)); }),
              "Processing failed: PldaRho output holds 254 values, expected 256");
}

TEST(PLDATransform, AFailedWarmupIsLoggedAndProcessingGoesOn) {
    auto log = std::make_shared<testsupport::CapturedLog>();
    AppLogger::setSystemLog(log);
    auto fake = std::make_shared<FakePlda>();
    fake->onCall = [](std::int64_t rows) {
        // One row identifies the warm-up only because the batch below has three rows; a batch that
        // leaves a single row over would throw here too.
        if (rows == 1) throw std::runtime_error("warm-up refused");
    };
    FakePldaModel model(fake);
    const PLDATransform plda(model.model(), {});
    const auto rho = plda.transform(taggedEmbeddings(3));
    // The logger setting is static, so the capture is detached before the checks; the local
    // pointer still gives access to what was logged.
    AppLogger::setSystemLog(nullptr);
    EXPECT_EQ(rho.size(), 3u);
    EXPECT_TRUE(log->has("PLDA warmup skipped due to error: warm-up refused"));

    // The same failure in a real batch is the caller's.
    EXPECT_THROW((void)plda.transform(std::span<const float>(taggedEmbeddings(1)[0])), std::runtime_error);
}

TEST(PLDATransform, StopsBetweenBatchesWhenCancelled) {
    std::stop_source stop;
    auto fake = std::make_shared<FakePlda>();
    fake->onCall = [&](std::int64_t rows) {
        // The stop is requested during the first full batch, not during the one-row warm-up. That
        // batch still finishes, and the request is noticed before the second one, so only 1 and 32
        // are recorded.
        if (rows == 32) stop.request_stop();
    };
    FakePldaModel model(fake);
    const PLDATransform plda(model.model(), {});
    EXPECT_THROW((void)plda.transform(taggedEmbeddings(70), stop.get_token()), orvanta::platform::CancellationError);
    EXPECT_EQ(fake->seen(), (std::vector<std::int64_t>{1, 32}));
}

TEST(PLDATransform, ScoreIsTheCosineOnlyFor128ValueVectors) {
    std::vector<double> a(128), b(128);
    for (std::size_t i = 0; i < 128; ++i) {
        a[i] = std::sin(static_cast<double>(i));
        b[i] = std::cos(static_cast<double>(i) * 0.3);
    }
    std::vector<double> negated(a), scaled(a), zero(128, 0.0);
    for (auto& v : negated) v = -v;
    for (auto& v : scaled) v *= 1e-3;
    // The 127 and 129 value vectors are also scored against themselves. A plain cosine would give
    // 1 there, so the expected 0 shows that both lengths must be exactly 128, not merely equal.
    const std::vector<double> short127(a.begin(), a.end() - 1), long129 = [&] {
        auto l = a;
        l.push_back(1.0);
        return l;
    }();
    // Works out the expected cosine independently of score, as dot / sqrt(na * nb).
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < 128; ++i) dot += a[i] * b[i], na += a[i] * a[i], nb += b[i] * b[i];

    // Holds references, so the vectors must outlive the table. Zero vectors expect 0, where
    // dividing by their norm would give NaN.
    struct Case {
        const char* name;
        const std::vector<double>& x;
        const std::vector<double>& y;
        double expected;
    };
    const Case cases[] = {
        {"itself", a, a, 1.0},          {"scaled copy", a, scaled, 1.0},  {"opposite", a, negated, -1.0},
        {"zero vector", a, zero, 0.0},  {"both zero", zero, zero, 0.0},   {"127 values", a, short127, 0.0},
        {"127 both", short127, short127, 0.0}, {"129 both", long129, long129, 0.0},
        {"general", a, b, dot / std::sqrt(na * nb)},
    };
    for (const auto& c : cases) EXPECT_NEAR(PLDATransform::score(c.x, c.y), c.expected, 1e-12) << c.name;
}

TEST(PLDATransform, CopiesShareTheWarmupBuffer) {
    auto fake = std::make_shared<FakePlda>();
    FakePldaModel model(fake);
    const PLDATransform plda(model.model(), {});
    const PLDATransform copy = plda;
    // The copy must hold the same optimizer, not an equivalent one of its own.
    EXPECT_EQ(copy.memoryOptimizer(), plda.memoryOptimizer());
    (void)plda.transform(taggedEmbeddings(1));
    // Looks the buffer up by key, shape and type after the original has warmed up. The same lookup
    // through the copy, after its own transform, must return the same storage address.
    const auto pooled = plda.memoryOptimizer()->getPooledBuffer("offline_plda_warmup_embedding_256", {1, 256},
                                                                ml::MLMultiArrayDataType::float32);
    (void)copy.transform(taggedEmbeddings(1));
    EXPECT_EQ(copy.memoryOptimizer()->getPooledBuffer("offline_plda_warmup_embedding_256", {1, 256},
                                                      ml::MLMultiArrayDataType::float32)
                  .dataPointer(),
              pooled.dataPointer());
}

}  // namespace PLDATransformTests
