/*
 * Checks the iterative refinement of frame-to-speaker assignments against reference numbers, then
 * its fallbacks, then the step that enforces speaker count limits. A fake model registered by name
 * stands in for the PLDA network, so refinement depends only on features, labels, psi and the
 * settings each test passes. The refinement tests share a fixture that captures the log, since
 * several fallbacks can be told apart only by their message. The constraint test needs neither
 * model nor log and feeds hand-built outputs to a static function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace VBxClusteringTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using Matrix = std::vector<std::vector<double>>;

// A PldaRho stand-in answering zeros; VBx reads only the psi vector.
class ZeroPldaModel {
public:
    ZeroPldaModel() {
        ml::FakeModel model;
        model.description.inputDescriptionsByName["embeddings"] = {
            "embeddings", ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{{-1, 256}}};
        // The output takes its row count from the input, so any number of embeddings gets a result
        // of matching length.
        model.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const std::int64_t n = input.featureValue("embeddings")->multiArrayValue()->shape()[0];
            ml::MLMultiArray out({n, PLDATransform::rhoDimension}, ml::MLMultiArrayDataType::float32);
            ml::MLDictionaryFeatureProvider result;
            result.set("rho", ml::MLFeatureValue(out));
            return result;
        };
        // The registration is kept in a member so that it lives as long as this object; the
        // optional allows it to be filled once the fake is set up.
        registration_.emplace(ml::FakeModelBackend::registerModel("PldaRhoVBx.mlmodelc", std::move(model)));
    }
    // Loads the model under the name the constructor registered, so this object must exist first.
    // Each call builds a separate instance, which lets one test compare several psi vectors or
    // iteration limits.
    VBxClustering clustering(std::vector<double> psi, std::int64_t maxIterations = 20, double tolerance = 1e-4,
                             double Fa = 0.07, double Fb = 0.8) const {
        OfflineDiarizerConfig config;
        config.vbx.maxIterations = maxIterations;
        config.vbx.convergenceTolerance = tolerance;
        config.clustering.warmStartFa = Fa;
        config.clustering.warmStartFb = Fb;
        return VBxClustering{config, PLDATransform(ml::MLModel::load("PldaRhoVBx.mlmodelc"), std::move(psi))};
    }

private:
    std::optional<ml::FakeModelBackend::Registration> registration_;
};

class VBxLogged : public ::testing::Test {
protected:
    testsupport::LogCapture capture;
    // An alias into the capture object. Members are initialised in declaration order, so it must
    // stay below capture.
    const std::shared_ptr<testsupport::CapturedLog>& log = capture.log;
    ZeroPldaModel model;
};

TEST_F(VBxLogged, IterationsMatchTheNumPyReadingOnRandomFixtures) {
    const auto reference = nlohmann::json::parse(testsupport::referenceJson("vbx_reference.py"));
    // These flags prove that the fixtures reach both special paths. Without them, a changed
    // fixture set could stop covering early convergence or a zero limit while the comparisons
    // still passed.
    bool sawEarlyStop = false, sawNoIteration = false;
    for (std::size_t c = 0; c < reference.at("cases").size(); ++c) {
        const auto& fixture = reference.at("cases")[c];
        const auto iterations = fixture.at("maxIterations").get<std::int64_t>();
        const auto vbx = model.clustering(fixture.at("psi").get<std::vector<double>>(), iterations,
                                          fixture.at("tolerance").get<double>(), fixture.at("Fa").get<double>(),
                                          fixture.at("Fb").get<double>());
        const auto out = vbx.refine(fixture.at("features").get<Matrix>(), fixture.at("labels").get<std::vector<int>>());
        const auto expectedGamma = fixture.at("gamma").get<Matrix>();
        const auto expectedPi = fixture.at("pi").get<std::vector<double>>();
        const auto expectedElbos = fixture.at("elbos").get<std::vector<double>>();
        SCOPED_TRACE("case " + std::to_string(c));
        // Sizes are asserted before the elements, because the loops index the actual output by the
        // expected length.
        ASSERT_EQ(out.numClusters, static_cast<std::int64_t>(expectedPi.size()));
        ASSERT_EQ(out.elbos.size(), expectedElbos.size());
        // The tolerance is relative for large values and absolute near zero: an ELBO of -500 may
        // differ by 5e-6, one of 0.2 by 1e-8.
        for (std::size_t i = 0; i < expectedElbos.size(); ++i)
            EXPECT_NEAR(out.elbos[i], expectedElbos[i], 1e-8 * std::max(1.0, std::abs(expectedElbos[i]))) << "iteration " << i;
        ASSERT_EQ(out.gamma.size(), expectedGamma.size());
        for (std::size_t t = 0; t < expectedGamma.size(); ++t) {
            ASSERT_EQ(out.gamma[t].size(), expectedGamma[t].size());
            for (std::size_t k = 0; k < expectedGamma[t].size(); ++k) EXPECT_NEAR(out.gamma[t][k], expectedGamma[t][k], 1e-9);
        }
        for (std::size_t k = 0; k < expectedPi.size(); ++k) EXPECT_NEAR(out.pi[k], expectedPi[k], 1e-9);
        ASSERT_EQ(out.hardClusters.size(), 1u);
        EXPECT_EQ(out.hardClusters[0], fixture.at("hard").get<std::vector<std::int64_t>>());
        // Refinement leaves the adjustment flag and centroids untouched; those are filled when
        // constraints force a new clustering.
        EXPECT_FALSE(out.wasAdjusted);
        EXPECT_TRUE(out.centroids.empty());
        // One ELBO is recorded per iteration run, so a shorter list than the limit means
        // convergence ended the loop, for instance 7 entries with a limit of 20. A limit of one is
        // left out because there is no earlier value to compare with.
        sawEarlyStop |= iterations > 1 && static_cast<std::int64_t>(expectedElbos.size()) < iterations;
        sawNoIteration |= iterations == 0;
    }
    EXPECT_TRUE(sawEarlyStop);
    EXPECT_TRUE(sawNoIteration);
}

TEST_F(VBxLogged, WithoutIterationsTheStartIsTheSmoothedWarmStart) {
    const auto out = model.clustering({1.0, 1.0}, 0).refine({{0.1, 0.2}, {0.3, 0.1}, {-0.5, 0.4}}, {0, 0, 1});
    // The labelled speaker gets a score of 7 and the other 0 before the softmax: e^7 is about
    // 1096.6, so the share is 1096.6 / 1097.6, or 0.99909. The third frame has label 1, so its row
    // is mirrored.
    const double high = std::exp(7.0) / (std::exp(7.0) + 1.0);
    const Matrix expected{{high, 1 - high}, {high, 1 - high}, {1 - high, high}};
    ASSERT_EQ(out.gamma.size(), 3u);
    for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(out.gamma[t][k], expected[t][k], 1e-12);
    EXPECT_NEAR(high, 0.99909, 1e-5);
    // The mixture weights start uniform and do not follow the labels, which would give 2/3 and
    // 1/3.
    EXPECT_EQ(out.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(out.elbos.empty());
    EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 1}}));

    // A frame past the label list starts uniform; the tie goes to speaker 0.
    const auto shortLabels = model.clustering({1.0, 1.0}, 0).refine({{0.1, 0.2}, {0.3, 0.1}, {-0.5, 0.4}}, {1, 0});
    EXPECT_EQ(shortLabels.gamma[2], (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(shortLabels.hardClusters, (std::vector<std::vector<std::int64_t>>{{1, 0, 0}}));
}

TEST_F(VBxLogged, SingleClusterAndMissingLabels) {
    const Matrix features{{1.0, 2.0}, {-1.0, 0.5}, {3.0, -2.0}};
    // Three equal labels count as one speaker whatever their value, so 4 is renumbered to cluster
    // 0. An empty label list leads to the same single cluster.
    for (const auto& labels : {std::vector<int>{4, 4, 4}, std::vector<int>{}}) {
        const auto out = model.clustering({1.0, 2.0}).refine(features, labels);
        EXPECT_EQ(out.numClusters, 1);
        EXPECT_EQ(out.gamma, (Matrix{{1.0}, {1.0}, {1.0}}));
        EXPECT_EQ(out.pi, std::vector<double>{1.0});
        EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0}}));
        // The limit is 20, but stopping needs a second value to compare with the first, hence two
        // entries and not one.
        EXPECT_EQ(out.elbos.size(), 2u);  // ELBO is unchanged after the first step
    }
}

TEST_F(VBxLogged, EmptyInputsGiveTheEmptyOutput) {
    const auto vbx = model.clustering({1.0});
    // Covers having no frames at all and having two frames without any components. Both give the
    // empty output, but only one of them logs, as the count below requires.
    for (const auto& features : {Matrix{}, Matrix{{}, {}}}) {
        const auto out = vbx.refine(features, {0, 1});
        EXPECT_TRUE(out.gamma.empty() && out.pi.empty() && out.hardClusters.empty() && out.elbos.empty());
        EXPECT_EQ(out.numClusters, 0);
        EXPECT_FALSE(out.originalClusterCount.has_value());
    }
    EXPECT_EQ(log->count("VBx received empty feature vectors"), 1u);
}

TEST_F(VBxLogged, PsiOfTheWrongLengthFallsBackToOnes) {
    Matrix features;
    for (int t = 0; t < 6; ++t) {
        features.emplace_back(128);
        // A fixed sine pattern whose sign flips after the third frame gives varied, repeatable
        // data in two groups.
        for (int d = 0; d < 128; ++d) features.back()[static_cast<std::size_t>(d)] = std::sin(t * 3.1 + d * 0.7) * (t < 3 ? 1 : -1);
    }
    // The last frame is deliberately labelled against its sign group, so the histogram is 4 and 2
    // rather than an even split.
    const std::vector<int> labels{0, 0, 0, 1, 1, 0};
    // One entry short of 128, so the whole vector is replaced by ones and its value 3.0 must leave
    // no trace in the result.
    const auto mismatched = model.clustering(std::vector<double>(127, 3.0)).refine(features, labels);
    EXPECT_TRUE(log->has("PLDA psi dimension (127) mismatches rho dimension (128); falling back to identity"));
    log->clear();
    const auto ones = model.clustering(std::vector<double>(128, 1.0)).refine(features, labels);
    EXPECT_FALSE(log->has("PLDA psi dimension (128) mismatches rho dimension (128); falling back to identity"));
    // Exact equality is fair here: after the fallback both runs do the same arithmetic on the same
    // numbers.
    EXPECT_EQ(mismatched.gamma, ones.gamma);
    EXPECT_EQ(mismatched.elbos, ones.elbos);
    EXPECT_TRUE(log->has("VBx warm start clusters: 2 histogram: [0: 4, 1: 2]"));
    // The log was cleared before the second run, so this counts that run alone. The escape is an
    // en dash and must match the logged text exactly.
    EXPECT_EQ(log->count("VBx mixture weights \u2013 min: "), 1u);
}

// Non-finite or ragged features fall back to the warm start with an error
// log instead of returning NaN-derived responsibilities as a result.
TEST_F(VBxLogged, BadFeaturesFallBackToTheWarmStartLoudly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        Matrix features;
        std::vector<double> psi;
    } cases[] = {
        {"NaN feature", {{0.1, 0.2}, {nan, 0.1}, {-0.5, 0.4}}, {1.0, 1.0}},
        {"infinite feature", {{0.1, inf}, {0.3, 0.1}, {-0.5, 0.4}}, {1.0, 1.0}},
        {"NaN psi", {{0.1, 0.2}, {0.3, 0.1}, {-0.5, 0.4}}, {nan, 1.0}},
        {"ragged rows", {{0.1, 0.2}, {0.3}, {-0.5, 0.4}}, {1.0, 1.0}},
    };
    for (const auto& c : cases) {
        log->clear();
        // Only one input is bad in each case, and a NaN in psi counts as much as one in the
        // features. Unlike a psi of the wrong length, it is not replaced by ones.
        const auto out = model.clustering(c.psi).refine(c.features, {0, 1, 1});
        SCOPED_TRACE(c.name);
        // This fallback is strictly one-hot, unlike the smoothed 0.99909 start seen when the
        // iteration limit is zero, so the two outcomes can be told apart.
        EXPECT_EQ(out.gamma, (Matrix{{1.0, 0.0}, {0.0, 1.0}, {0.0, 1.0}}));
        EXPECT_EQ(out.pi, (std::vector<double>{0.5, 0.5}));
        EXPECT_TRUE(out.elbos.empty());
        EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 1, 1}}));
        EXPECT_EQ(log->count("VBx failed to prepare BLAS arguments: "), 1u);
    }
}

TEST(VBxConstraints, KeepsOrReclustersByTheSpeakerCount) {
    Matrix embeddings;
    for (int i = 0; i < 10; ++i) {
        embeddings.emplace_back(8, 0.0);
        // The first five vectors lie along axis 0 and the rest along axis 1, with lengths from
        // 1.00 to 1.09. Any sensible split into two clusters must therefore separate them at index
        // 5.
        embeddings.back()[i < 5 ? 0 : 1] = 1.0 + 0.01 * i;
    }
    VBxOutput single;
    single.gamma = Matrix(10, std::vector<double>{0.9, 0.1});
    single.pi = {0.9, 0.1};  // both active, but only one is assigned
    single.hardClusters = {std::vector<std::int64_t>(10, 0)};
    single.numClusters = 2;
    single.elbos = {-3.0, -2.0};

    const auto unchanged = VBxClustering::applyConstraints(single, embeddings, std::nullopt);
    EXPECT_FALSE(unchanged.wasAdjusted);
    EXPECT_EQ(unchanged.hardClusters, single.hardClusters);
    // The fields are an exact count, left unset, then the minimum and maximum. One assigned
    // speaker and two active ones both lie within 1 to 3, so nothing is changed.
    const auto inside = VBxClustering::applyConstraints(single, embeddings, SpeakerCountConstraints{std::nullopt, 1, 3});
    EXPECT_FALSE(inside.wasAdjusted);
    EXPECT_EQ(inside.numClusters, 2);

    const auto raised = VBxClustering::applyConstraints(single, embeddings, SpeakerCountConstraints{std::nullopt, 2, 4});
    EXPECT_TRUE(raised.wasAdjusted);
    EXPECT_EQ(raised.numClusters, 2);
    // The recorded original count is 1, the number of speakers actually assigned, not the 2 in
    // numClusters. That count is below the minimum of 2 and triggers the new clustering.
    EXPECT_EQ(raised.originalClusterCount, 1);
    EXPECT_EQ(raised.centroids.size(), 2u);
    ASSERT_EQ(raised.hardClusters.size(), 1u);
    const auto& labels = raised.hardClusters[0];
    ASSERT_EQ(labels.size(), 10u);
    // Cluster numbers are arbitrary, so the test compares each label with the first one and checks
    // only the grouping.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(labels[static_cast<std::size_t>(i)] == labels[0], i < 5) << i;
    // Only labels, centroids and counts are replaced. The probabilities and ELBOs still describe
    // the refinement before the adjustment, so they need not agree with the new labels.
    EXPECT_EQ(raised.gamma, single.gamma);
    EXPECT_EQ(raised.pi, single.pi);
    EXPECT_EQ(raised.elbos, single.elbos);

    // Assigned count inside the bounds: the active count decides (3 > max 2).
    VBxOutput three = single;
    three.gamma = {{0.6, 0.2, 0.2}, {0.2, 0.6, 0.2}};
    // The copied hard labels still assign everyone to speaker 0, so the assigned count of 1
    // passes. These three weights make three active speakers, which exceeds the maximum of 2 and
    // is recorded as the original count.
    three.pi = {0.4, 0.4, 0.2};
    three.numClusters = 3;
    const auto lowered = VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{std::nullopt, 1, 2});
    EXPECT_TRUE(lowered.wasAdjusted);
    EXPECT_EQ(lowered.originalClusterCount, 3);
    EXPECT_EQ(lowered.numClusters, 2);
}

}  // namespace VBxClusteringTests
