/*
 * Refines a first speaker labelling by variational inference and can then force the speaker count
 * into given bounds. refine turns the labels into a T x K matrix of frame-to-speaker weights,
 * flattens the features and hands both to runVBx, which alternates between speaker estimates and
 * frame weights until its objective settles; refine then takes the strongest speaker of each
 * frame. applyConstraints works on such an output and replaces its labels with k-means ones if the
 * count is out of bounds. The matrices in runVBx are flat and row-major, frame t starting at t * K
 * or t * D.
 */
#include "nimbrel/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/KMeansClustering.hpp"

namespace nimbrel {

namespace {

constexpr double ln2Pi = 1.8378770664093453;

bool fitsInt32(std::int64_t v) { return v >= 0 && v <= std::numeric_limits<std::int32_t>::max(); }

// Row to sum 1; a degenerate sum gives a uniform row instead of NaN.
void normalizeRow(double* row, std::size_t k) {
    // A row of 2, 1, 1 becomes 0.5, 0.25, 0.25; a row of four zeros becomes 0.25 throughout.
    double sum = 0;
    for (std::size_t j = 0; j < k; ++j) sum += row[j];
    if (std::isfinite(sum) && sum > 0) {
        for (std::size_t j = 0; j < k; ++j) row[j] /= sum;
    } else {
        for (std::size_t j = 0; j < k; ++j) row[j] = 1.0 / static_cast<double>(k);
    }
}

std::string text(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

// Each pass estimates the speakers from gamma (invL as variances, alpha as means), rescores the
// frames to get a new gamma and pi, and then computes the objective. gamma is taken by value, so
// the caller's matrix stays intact and refine can fall back on it.
VBxClustering::Inference VBxClustering::runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                               std::int64_t dimension, const std::vector<double>& phi,
                                               std::vector<double> gamma, std::int64_t speakerCount,
                                               std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                               double initSmoothing) {
    if (!fitsInt32(frameCount)) throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (!fitsInt32(speakerCount)) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (!fitsInt32(dimension)) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    if (maxIterations < 0) throw ASRError::processingFailed("VBx iteration limit must not be negative");
    const auto T = static_cast<std::size_t>(frameCount);
    const auto D = static_cast<std::size_t>(dimension);
    const auto K = static_cast<std::size_t>(speakerCount);
    // All indexing below rests on these sizes, and K must not be 0 because uniform rows divide by
    // it.
    if (K == 0 || features.size() != T * D || gamma.size() != T * K || phi.size() != D)
        throw ASRError::processingFailed("VBx arguments disagree in size");
    // NaN would otherwise turn every row uniform and be returned as a result.
    if (!std::all_of(features.begin(), features.end(), [](double v) { return std::isfinite(v); }))
        throw ASRError::processingFailed("VBx features contain non-finite values");
    if (!std::all_of(phi.begin(), phi.end(), [](double v) { return std::isfinite(v); }))
        throw ASRError::processingFailed("VBx phi contains non-finite values");

    // A negative initSmoothing skips the softmax, so that gamma is used as given apart from the
    // normalising below.
    if (initSmoothing >= 0 && T > 0) {
        for (std::size_t t = 0; t < T; ++t) {
            double* row = &gamma[t * K];
            double m = -std::numeric_limits<double>::infinity();
            // Subtracting the row maximum m makes the largest exponent 0, so exp cannot overflow.
            // With a smoothing of 7 and two speakers, the row 1, 0 becomes exp(0), exp(-7) and,
            // once normalised, about 0.9991 and 0.0009. A row of zeros becomes uniform.
            for (std::size_t k = 0; k < K; ++k) m = std::max(m, initSmoothing * row[k]);
            for (std::size_t k = 0; k < K; ++k) row[k] = std::exp(initSmoothing * row[k] - m);
            normalizeRow(row, K);
        }
    }
    for (std::size_t t = 0; t < T; ++t) normalizeRow(&gamma[t * K], K);

    std::vector<double> pi(K, 1.0 / static_cast<double>(K));
    std::vector<double> phiFloored(D), V(D);
    for (std::size_t d = 0; d < D; ++d) {
        // The floor keeps the square root real and the variances below positive when phi has zero
        // or negative entries.
        phiFloored[d] = phi[d] <= 1e-12 ? 1e-12 : phi[d];
        V[d] = std::sqrt(phiFloored[d]);
    }
    std::vector<double> rho(T * D);
    std::vector<double> G(T);
    for (std::size_t t = 0; t < T; ++t) {
        double sq = 0;
        for (std::size_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            rho[t * D + d] = x * V[d];
            sq += x * x;
        }
        // Log density of the frame under a unit normal. It is the same for each speaker, so it
        // cancels out of gamma, but it does count in the objective.
        G[t] = -0.5 * (static_cast<double>(D) * ln2Pi + sq);
    }

    std::vector<double> N(K), invL(K * D), alpha(K * D), s(K), logp(T * K), logPi(K), q(K);
    std::vector<double> elbos;
    double previous = 0;
    // Balances the data against the prior: the smaller the ratio, the closer the speaker means
    // stay to zero.
    const double ratio = Fa / Fb;
    for (std::int64_t i = 0; i < maxIterations; ++i) {
        std::fill(N.begin(), N.end(), 0.0);
        // alpha serves twice in a pass: first it gathers the gamma-weighted sums of rho, then the
        // next loop overwrites them with the speaker means. It must therefore start from zero each
        // time.
        std::fill(alpha.begin(), alpha.end(), 0.0);
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t k = 0; k < K; ++k) {
                const double g = gamma[t * K + k];
                N[k] += g;
                for (std::size_t d = 0; d < D; ++d) alpha[k * D + d] += g * rho[t * D + d];
            }
        for (std::size_t k = 0; k < K; ++k) {
            double sk = 0;
            for (std::size_t d = 0; d < D; ++d) {
                // With ratio 0.5, N 10 and phi 1 the denominator is 6 and the variance 1/6; a rho
                // sum of 12 then gives a mean of 0.5 * 12 / 6 = 1 and adds 1/6 + 1 to sk.
                const double denominator = 1.0 + ratio * N[k] * phiFloored[d];
                const double il = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
                invL[k * D + d] = il;
                const double a = ratio * il * alpha[k * D + d];
                alpha[k * D + d] = a;
                sk += (il + a * a) * phiFloored[d];
            }
            s[k] = sk;
            // The floor keeps the logarithm finite for a speaker who has lost all weight: about
            // -18.4 instead of minus infinity.
            logPi[k] = std::log(std::max(pi[k], 1e-8));
        }
        double dataTerm = 0;
        for (std::size_t t = 0; t < T; ++t) {
            double m = -std::numeric_limits<double>::infinity();
            for (std::size_t k = 0; k < K; ++k) {
                double dot = 0;
                for (std::size_t d = 0; d < D; ++d) dot += rho[t * D + d] * alpha[k * D + d];
                // Expected log likelihood of the frame under speaker k, scaled by Fa. s[k]
                // includes the variance of the mean, so an uncertain speaker scores lower.
                logp[t * K + k] = Fa * (dot - 0.5 * s[k] + G[t]);
                q[k] = logp[t * K + k] + logPi[k];
                m = std::max(m, q[k]);
            }
            double S = 0;
            for (std::size_t k = 0; k < K; ++k) {
                // Taking m out first avoids underflow: for two scores of -1000, exp alone would
                // give 0 twice, whereas here S is 2 and the log sum is -1000 + 0.693.
                q[k] = std::exp(q[k] - m);
                S += q[k];
            }
            double* row = &gamma[t * K];
            if (std::isfinite(S) && S > 0) {
                for (std::size_t k = 0; k < K; ++k) row[k] = q[k] / S;
                dataTerm += m + std::log(S);
            } else {
                for (std::size_t k = 0; k < K; ++k) row[k] = 1.0 / static_cast<double>(K);
                dataTerm += m;
            }
        }
        // The weights are the normalised column sums of the new gamma: sums of 3 and 1 over four
        // frames give 0.75 and 0.25. They first influence the scores in the next pass.
        std::fill(pi.begin(), pi.end(), 0.0);
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t k = 0; k < K; ++k) pi[k] += gamma[t * K + k];
        normalizeRow(pi.data(), K);

        double sumLogInvL = 0, sumInvL = 0, sumAlphaSq = 0;
        for (std::size_t j = 0; j < K * D; ++j) {
            sumLogInvL += std::log(invL[j]);
            sumInvL += invL[j];
            sumAlphaSq += alpha[j] * alpha[j];
        }
        // The bracket is the penalty for moving away from the prior: it is 0 when all variances
        // are 1 and all means 0, and negative otherwise.
        const double elbo =
            dataTerm + Fb / 2.0 * (sumLogInvL - sumInvL - sumAlphaSq + static_cast<double>(K) * static_cast<double>(D));
        elbos.push_back(elbo);
        // The first pass has no earlier value to compare with, so convergence can end the loop
        // after the second pass at the earliest. With a limit of 0 the loop is skipped, leaving
        // the smoothed gamma, uniform pi and no objective values.
        if (i >= 1 && std::abs(elbo - previous) < epsilon) break;
        previous = elbo;
    }
    return {std::move(gamma), std::move(pi), std::move(elbos)};
}

std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double>& gamma, std::size_t frameCount,
                                                             std::size_t speakerCount) {
    std::vector<std::vector<double>> rows;
    rows.reserve(frameCount);
    for (std::size_t t = 0; t < frameCount; ++t) {
        const auto begin = gamma.begin() + static_cast<std::ptrdiff_t>(t * speakerCount);
        rows.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(speakerCount));
    }
    return rows;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int>& initialClusters) const {
    if (rhoFeatures.empty()) return {};
    const std::size_t D = rhoFeatures.front().size();
    if (D == 0) {
        logger.error("VBx received empty feature vectors");
        return {};
    }
    const Signposter::Interval interval(signposter, intervalName);

    std::vector<double> phi = pldaTransform.psi();
    if (phi.size() != D) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(D) + "); falling back to identity");
        // Weights of 1 leave the features unscaled in runVBx, so refinement goes on without the
        // PLDA weighting.
        phi.assign(D, 1.0);
    }

    const std::size_t T = rhoFeatures.size();
    // Labels past the last feature row have no frame to describe.
    const std::size_t labelled = std::min(initialClusters.size(), T);
    std::map<int, std::int64_t> histogram;
    for (std::size_t j = 0; j < labelled; ++j) ++histogram[initialClusters[j]];
    // K counts the distinct labels, not the highest label plus one, and is 1 when there are no
    // labels.
    const std::size_t K = std::max<std::size_t>(histogram.size(), 1);
    {
        std::string counts = "[";
        bool first = true;
        for (const auto& [label, count] : histogram) {
            counts += (first ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
            first = false;
        }
        logger.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: " + counts + "]");
    }

    std::vector<double> initialGamma(T * K, initialClusters.empty() ? 1.0 : 0.0);
    for (std::size_t j = 0; j < labelled; ++j) {
        // The label serves as a column index, so it is clamped to stay within its row: labels 0,
        // 0, 2 give K = 2, and the 2 lands in column 1. Frames past the last label keep a row of
        // zeros, which the smoothing makes uniform.
        const auto label = std::clamp<std::int64_t>(initialClusters[j], 0, static_cast<std::int64_t>(K) - 1);
        initialGamma[j * K + static_cast<std::size_t>(label)] = 1.0;
    }

    Inference result;
    try {
        std::vector<double> flat;
        flat.reserve(T * D);
        for (const auto& row : rhoFeatures) {
            // Checked inside the try block so that uneven rows take the same fallback as the
            // errors thrown by runVBx.
            if (row.size() != D) throw ASRError::processingFailed("VBx feature rows differ in length");
            flat.insert(flat.end(), row.begin(), row.end());
        }
        result = runVBx(flat, static_cast<std::int64_t>(T), static_cast<std::int64_t>(D), phi, initialGamma,
                        static_cast<std::int64_t>(K), config.vbx.maxIterations, config.vbx.convergenceTolerance,
                        config.clustering.warmStartFa, config.clustering.warmStartFb, initialSmoothing);
    } catch (const std::exception& e) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + e.what());
        // The unsmoothed start matrix goes through the same steps below, so the hard labels come
        // out as the clamped initial ones.
        result = {initialGamma, std::vector<double>(K, 1.0 / static_cast<double>(K)), {}};
    }

    VBxOutput out;
    out.gamma = reshapeGamma(result.gamma, T, K);
    std::vector<std::int64_t> labels;
    labels.reserve(T);
    for (const auto& row : out.gamma) {
        // The strict comparison gives ties to the lowest index, so a uniform row goes to speaker
        // 0.
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k)
            if (row[k] > row[best]) best = k;
        labels.push_back(static_cast<std::int64_t>(best));
    }
    out.hardClusters = {std::move(labels)};
    out.pi = std::move(result.pi);
    // This is the number of columns in gamma, even if some speakers end up without a frame.
    out.numClusters = static_cast<std::int64_t>(K);
    out.elbos = std::move(result.elbos);
    if (out.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [lo, hi] = std::minmax_element(out.pi.begin(), out.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + text(*lo) + ", max: " + text(*hi) + ", count: " + std::to_string(K));
    }
    return out;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    static const AppLogger staticLogger("OfflineVBx");
    if (!constraints) return output;
    const std::int64_t lo = constraints->minSpeakers;
    const std::int64_t hi = constraints->maxSpeakers;
    const std::int64_t assigned = output.assignedClusterCount();
    // The assigned count decides if it is out of bounds; otherwise the active count is tested.
    // With bounds 2 to 4, 3 assigned and 1 active, c is 1 and the target 2.
    const std::int64_t c = (assigned < lo || assigned > hi) ? assigned : output.activeClusterCount();
    if (lo <= c && c <= hi) return output;
    const std::int64_t target = c < lo ? lo : hi;
    staticLogger.info("Speaker count " + std::to_string(c) + " outside bounds [" + std::to_string(lo) + ", " +
                      std::to_string(hi) + "]; re-clustering to " + std::to_string(target));
    // Ten runs of up to 100 iterations, with the fixed base seed 0, so equal input gives equal
    // labels.
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, static_cast<int>(target), 100, 10, 0);
    // gamma, pi and elbos are carried over and still belong to the earlier speakers; the new
    // labels refer to the new centroids, not to the columns of gamma.
    VBxOutput adjusted = output;
    adjusted.hardClusters = {std::vector<std::int64_t>(kmeans.clusters.begin(), kmeans.clusters.end())};
    adjusted.centroids = std::move(kmeans.centroids);
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = c;
    return adjusted;
}

}  // namespace nimbrel
