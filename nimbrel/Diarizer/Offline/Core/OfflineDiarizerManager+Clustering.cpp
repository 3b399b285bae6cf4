/*
 * Turns prepared segmentation and embeddings into the final diarisation result. Embeddings with
 * finite values train the clustering: an agglomerative pass gives first labels, VBx refines them,
 * and centroids are drawn from the outcome. The whole set of embeddings, not just the training
 * rows, is then matched to those centroids, and the matches are laid out by chunk and local
 * speaker for the reconstruction into segments. Rows of the feature matrices, the assignments and
 * the embeddings share one index, which the helpers rely on. Failures in re-embedding and export
 * are logged or skipped, while missing models or unusable embeddings throw.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>

#include "nimbrel/Diarizer/Clustering/SpeakerLogText.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "nimbrel/Diarizer/Offline/Core/EmbeddingExport.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineReconstruction.hpp"
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

namespace nimbrel {

namespace {

using Clock = std::chrono::steady_clock;
using Matrix = std::vector<std::vector<double>>;

// Marks an embedding that received no speaker.
constexpr int unassigned = -2;

// One NaN or infinity is enough to fail; an empty vector passes.
bool allFinite(const std::vector<float>& values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Indices of the embeddings fit to train the clustering: all values finite.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& embeddings) {
    // Indices rather than copies, so that the caller can pick matching rows from two feature
    // matrices.
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        if (allFinite(embeddings[i].embedding256)) indices.push_back(i);
    return indices;
}

// Mean vector of each label. The map sorts the labels, so row k belongs to the k-th smallest
// label, not to label k: labels {0, 2, 2} over values 1, 3 and 5 give two rows, 1 and 4. Inputs of
// different length give an empty matrix.
Matrix computeCentroidsFromClusters(const Matrix& embeddings, const std::vector<int>& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    std::map<int, std::pair<std::vector<double>, std::size_t>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums[clusters[i]];
        // The first member of a label sets the dimension; a longer row is cut to it and a shorter
        // one adds just the values it has.
        if (sum.empty()) sum.assign(embeddings[i].size(), 0.0);
        for (std::size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
        ++count;
    }
    Matrix centroids;
    for (auto& [label, entry] : sums) {
        auto& [sum, count] = entry;
        // The count is at least 1, because an entry is created in the same pass that increments
        // it.
        for (double& v : sum) v /= static_cast<double>(count);
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

// Picks the best source of centroids on offer: those of an adjusted VBx result, else means
// weighted by VBx's soft memberships, else plain means of the initial clusters. The last also
// serves when no VBx cluster is active.
Matrix computeCentroids(const Matrix& trainingEmbeddings, const VBxOutput& vbx, const std::vector<int>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        // Inactive columns are left out, so centroid rows are renumbered: with columns 0 and 2
        // active, column 2 becomes row 1. Later assignments refer to these rows, not to VBx
        // columns.
        std::vector<std::size_t> active;
        for (std::size_t k = 0; k < vbx.pi.size(); ++k)
            if (vbx.pi[k] > VBxOutput::activeClusterEpsilon) active.push_back(k);
        if (!active.empty()) {
            const std::size_t dimension = trainingEmbeddings.front().size();
            const std::size_t rows = std::min(trainingEmbeddings.size(), vbx.gamma.size());
            Matrix centroids;
            for (std::size_t k : active) {
                std::vector<double> sum(dimension, 0.0);
                double weight = 0;
                for (std::size_t i = 0; i < rows; ++i) {
                    // A missing column counts as no membership, and the negated test below skips
                    // zero, negative and NaN weights alike.
                    const double g = k < vbx.gamma[i].size() ? vbx.gamma[i][k] : 0.0;
                    if (!(g > 0)) continue;
                    for (std::size_t d = 0; d < dimension && d < trainingEmbeddings[i].size(); ++d)
                        sum[d] += g * trainingEmbeddings[i][d];
                    weight += g;
                }
                // Weighted mean: memberships 0.75 and 0.25 over values 2 and 6 sum to 3, divided
                // by weight 1. A cluster without weight keeps an all-zero row, so the row
                // numbering still matches `active`.
                if (weight > 0) {
                    for (double& v : sum) v /= weight;
                } else {
                    std::fill(sum.begin(), sum.end(), 0.0);
                }
                centroids.push_back(std::move(sum));
            }
            return centroids;
        }
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Gives all embeddings the same label, which yields one overall mean and so a single speaker.
Matrix computeFallbackCentroids(const Matrix& embeddings) {
    if (embeddings.empty()) return {};
    return computeCentroidsFromClusters(embeddings, std::vector<int>(embeddings.size(), 0));
}

// Scaled to unit length; a vector without length stays as it is.
std::vector<double> unitLength(const std::vector<double>& vector) {
    const double squares = std::inner_product(vector.begin(), vector.end(), vector.begin(), 0.0);
    // The negated test also catches a NaN sum, and it guards the division below. For example, [3,
    // 4] has squares 25 and scale 0.2, giving [0.6, 0.8].
    if (!(squares > 0)) return vector;
    const double scale = 1.0 / std::sqrt(squares);
    std::vector<double> scaled(vector.size());
    for (std::size_t i = 0; i < vector.size(); ++i) scaled[i] = vector[i] * scale;
    return scaled;
}

// Cosine similarity of every embedding to every centroid.
Matrix centroidScores(const Matrix& embeddingFeatures, const Matrix& centroids) {
    Matrix units;
    units.reserve(centroids.size());
    // Centroids are scaled once, outside the loop; between unit vectors the plain inner product is
    // the cosine.
    for (const auto& centroid : centroids) units.push_back(unitLength(centroid));
    Matrix scores;
    scores.reserve(embeddingFeatures.size());
    for (const auto& embedding : embeddingFeatures) {
        const auto unit = unitLength(embedding);
        std::vector<double> row;
        row.reserve(units.size());
        for (const auto& centroid : units) {
            // Vectors that cannot be compared, being empty or of different length, score a neutral
            // 0 instead of reading past the end.
            row.push_back(unit.empty() || unit.size() != centroid.size()
                              ? 0.0
                              : std::inner_product(unit.begin(), unit.end(), centroid.begin(), 0.0));
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

// Highest score, the first of equals. An embedding without a finite score
// (a NaN or infinite value) gets no speaker rather than the first one.
std::vector<int> assignEmbeddings(const Matrix& embeddingFeatures, const Matrix& centroids) {
    if (embeddingFeatures.empty()) return {};
    // Without centroids the label 0 is a placeholder; buildChunkAssignments() would drop it, as
    // the cluster count is then 0.
    if (centroids.empty()) return std::vector<int>(embeddingFeatures.size(), 0);
    const Matrix scores = centroidScores(embeddingFeatures, centroids);
    std::vector<int> assignments;
    assignments.reserve(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) {
        int best = unassigned;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < scores[i].size(); ++k) {
            // The strict comparison keeps the first of equal scores, so 0.2, 0.9, 0.9 picks index
            // 1, and it passes over NaN. Starting from minus infinity lets a negative cosine win.
            if (scores[i][k] > bestScore) {
                bestScore = scores[i][k];
                best = static_cast<int>(k);
            }
        }
        // Tested on the features because the score alone does not tell: a length mismatch scores 0
        // even for an embedding that holds NaN.
        const bool finite = std::all_of(embeddingFeatures[i].begin(), embeddingFeatures[i].end(),
                                        [](double v) { return std::isfinite(v); });
        assignments.push_back(finite ? best : unassigned);
    }
    return assignments;
}

// Table of chunk by local speaker holding the cluster of each; an embedding of chunk 3, speaker 1
// in cluster 0 sets table[3][1] to 0. Cells without a usable embedding stay unassigned, and if two
// embeddings share a cell the later one wins.
std::vector<std::vector<int>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                    const std::vector<TimedEmbedding>& embeddings,
                                                    const std::vector<int>& assignments, int clusterCount) {
    // Clamped before the cast, since a negative count would turn into a huge unsigned size.
    const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0));
    const auto columns = static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0));
    std::vector<std::vector<int>> table(rows, std::vector<int>(columns, unassigned));
    for (std::size_t i = 0; i < embeddings.size() && i < assignments.size(); ++i) {
        const auto& embedding = embeddings[i];
        const int cluster = assignments[i];
        if (embedding.chunkIndex < 0 || static_cast<std::size_t>(embedding.chunkIndex) >= rows) continue;
        if (embedding.speakerIndex < 0 || static_cast<std::size_t>(embedding.speakerIndex) >= columns) continue;
        // Drops the negative unassigned mark as well as labels beyond the centroid rows.
        if (cluster < 0 || cluster >= clusterCount) continue;
        table[static_cast<std::size_t>(embedding.chunkIndex)][static_cast<std::size_t>(embedding.speakerIndex)] = cluster;
    }
    return table;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                       const std::vector<int>& assignments, const AppLogger& logger) {
    // The lists are paired by index, so a length mismatch could attach a speaker to the wrong
    // embedding; it is logged and the result stays empty.
    if (embeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(embeddings.size()) +
                       ") " + "!= assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    // Public ids count from one: cluster 0 becomes "S1".
    std::vector<ChunkEmbedding> chunks;
    chunks.reserve(embeddings.size());
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        // An embedding without a speaker keeps its place with an empty id.
        std::string speakerId = assignments[i] >= 0 ? "S" + std::to_string(assignments[i] + 1) : std::string();
        chunks.push_back(ChunkEmbedding{std::move(speakerId), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                                        e.embedding256, e.rho128});
    }
    return chunks;
}

// Clusters appear in ascending order with their counts, the unassigned mark first: {0, 0, 1, -2}
// gives "[-2: 1, 0: 2, 1: 1]".
std::string histogramText(const std::vector<int>& assignments) {
    std::map<int, int> histogram;
    for (int a : assignments) ++histogram[a];
    std::string text = "[";
    bool first = true;
    for (const auto& [cluster, count] : histogram) {
        if (!first) text += ", ";
        first = false;
        text += std::to_string(cluster) + ": " + std::to_string(count);
    }
    return text + "]";
}

}  // namespace

// Runs the stages in order on the output of the preparation. Missing models are reported ahead of
// missing speech, so an empty input without models gives ModelNotLoaded.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    const std::optional<OfflineDiarizerModels> models = this->models();
    if (!models) throw OfflineDiarizationError(OfflineDiarizationError::ModelNotLoaded{"offline-diarizer"});
    const auto totalStart = Clock::now();
    const PLDATransform pldaTransform(models->pldaRhoModel, models->pldaPsi);

    const auto& embeddings = prepared.timedEmbeddings;
    if (embeddings.empty()) throw OfflineDiarizationError(OfflineDiarizationError::NoSpeechDetected{});

    // Widened to double for the clustering arithmetic. Row i of both matrices belongs to embedding
    // i.
    Matrix embeddingFeatures;
    Matrix rhoFeatures;
    embeddingFeatures.reserve(embeddings.size());
    rhoFeatures.reserve(embeddings.size());
    for (const auto& e : embeddings) {
        embeddingFeatures.emplace_back(e.embedding256.begin(), e.embedding256.end());
        rhoFeatures.push_back(e.rho128);
    }
    // Started after the feature conversion, whose time therefore falls under post-processing in
    // the timings.
    const auto clusteringStart = Clock::now();

    const std::vector<std::size_t> trainingIndices = selectTrainingEmbeddings(embeddings);
    // Clustering garbage would come back as a confident answer.
    if (trainingIndices.empty())
        throw OfflineDiarizationError(OfflineDiarizationError::ProcessingFailed{
            "Every speaker embedding holds a NaN or infinite value"});
    // Training rows are packed: row t is embedding trainingIndices[t]. The cluster labels and VBx
    // memberships follow this packed order, so they cannot index the full list of embeddings.
    Matrix trainingEmbeddings;
    Matrix trainingRho;
    for (std::size_t i : trainingIndices) {
        trainingEmbeddings.push_back(embeddingFeatures[i]);
        trainingRho.push_back(rhoFeatures[i]);
    }
    logger_.debug("Clustering will use " + std::to_string(trainingEmbeddings.size()) + "/" +
                  std::to_string(embeddings.size()) + " embeddings (NaN filtered)");

    std::vector<int> initialClusters;
    // Agglomerative clustering needs a pair to merge; a lone embedding is cluster 0 by itself.
    if (trainingEmbeddings.size() >= 2) {
        initialClusters = AHCClustering{}.cluster(trainingEmbeddings, config_.clustering.threshold);
    } else {
        initialClusters = {0};
    }

    VBxOutput vbx;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        std::optional<SpeakerCountConstraints> constraints;
        const auto& clustering = config_.clustering;
        // Without a requested count or bound, `constraints` stays empty and is passed on that way.
        if (clustering.numSpeakers || clustering.minSpeakers || clustering.maxSpeakers) {
            const auto narrow = [](const std::optional<std::int64_t>& v) -> std::optional<int> {
                if (!v) return std::nullopt;
                // Clamped rather than cast, so a bound of 5000000000 becomes 2147483647 instead of
                // wrapping to an unrelated number.
                return static_cast<int>(std::clamp<std::int64_t>(*v, std::numeric_limits<int>::min(),
                                                                 std::numeric_limits<int>::max()));
            };
            constraints = SpeakerCountConstraints::resolve(static_cast<int>(trainingEmbeddings.size()),
                                                           narrow(clustering.numSpeakers),
                                                           narrow(clustering.minSpeakers), narrow(clustering.maxSpeakers));
        }
        const VBxClustering vbxClustering{config_, pldaTransform};
        // The refinement works on the rho features, while the constraint step gets the embeddings
        // themselves. Both have the same training row order, which has to be kept.
        vbx = VBxClustering::applyConstraints(vbxClustering.refine(trainingRho, initialClusters), trainingEmbeddings,
                                              constraints);
    } else {
        // Without refinement the initial labels stand in as the single row of hard clusters.
        // Labels count from zero, so {0, 1, 1} gives 2 clusters.
        vbx.hardClusters = {std::vector<std::int64_t>(initialClusters.begin(), initialClusters.end())};
        vbx.numClusters = initialClusters.empty() ? 0 : *std::max_element(initialClusters.begin(), initialClusters.end()) + 1;
    }

    Matrix centroids = computeCentroids(trainingEmbeddings, vbx, initialClusters);
    if (centroids.empty()) centroids = computeFallbackCentroids(embeddingFeatures);

    std::vector<int> chunkIndices;
    chunkIndices.reserve(embeddings.size());
    // One chunk index for each score row, so the constrained assignment can tell which embeddings
    // come from the same chunk.
    for (const auto& e : embeddings) chunkIndices.push_back(static_cast<int>(e.chunkIndex));

    std::vector<int> assignments;
    // The constrained path needs at least two centroids and a VBx result that the speaker-count
    // step left alone. In other cases each embedding takes its closest centroid independently.
    if (config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2) {
        assignments = ConstrainedClusterAssignment::assign(centroidScores(embeddingFeatures, centroids), chunkIndices);
    } else {
        assignments = assignEmbeddings(embeddingFeatures, centroids);
    }

    // Taken from the centroid rows and not from vbx.numClusters, because the assignments index
    // those rows.
    const int clusterCount = static_cast<int>(centroids.size());
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, embeddings, assignments, clusterCount);
    const double clusteringSeconds = std::chrono::duration<double>(Clock::now() - clusteringStart).count();
    if (!assignments.empty()) {
        logger_.debug("Clustering completed in " + speakerlog::number(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: " +
                      histogramText(assignments) + ")");
    } else {
        logger_.debug("Clustering completed in " + speakerlog::number(clusteringSeconds) + "s with no assignments");
    }

    // Stays empty unless re-embedding is enabled, there are centroids and the audio source is at
    // hand.
    OfflineReconstruction::SpanEmbedder spanEmbedder;
    std::optional<OfflineEmbeddingExtractor> spanExtractor;
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        // Re-embedding is optional, so a failure to set up the extractor costs a warning and not
        // the result.
        try {
            spanExtractor.emplace(models->fbankModel, models->embeddingModel, pldaTransform, config_);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Zero-vote re-embedding unavailable: ") + error.what());
        }
        if (spanExtractor) {
            // Captures locals by reference: it is valid during this call and must not be stored
            // beyond it.
            spanEmbedder = [&](double start, double end) -> std::optional<std::vector<float>> {
                try {
                    // A failure here gives up one span and leaves the others to be tried.
                    return spanExtractor->embedSpan(*prepared.audioSource, start, end);
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            };
        }
    }

    const OfflineReconstruction reconstruction{config_};
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    // Built from the finished segments, so it has to come before they are moved into the result.
    auto speakerDatabase = OfflineReconstruction::buildSpeakerDatabase(segments);

    if (const auto& path = config_.export_.embeddingsPath) {
        // A debugging aid: its failure must not cost the diarisation.
        try {
            // Widened copy for the exporter; unassigned embeddings keep their negative mark.
            const std::vector<std::int64_t> wide(assignments.begin(), assignments.end());
            exportEmbeddings(embeddings, wide, *path);
        } catch (const std::exception& error) {
            logger_.warning("Embedding export to " + *path + " failed: " + error.what());
        }
    }

    DiarizationResult result;
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(embeddings, assignments, logger_);

    const double totalSeconds = std::chrono::duration<double>(Clock::now() - totalStart).count();
    // What remains of the wall time of both phases after the named stages. Preparation 5.0 s and
    // this call 1.0 s, less segmentation 3.0, extraction 1.5 and clustering 0.6, leave 0.9 s.
    double postProcessing = prepared.prepareWallSeconds + totalSeconds - prepared.segmentationSeconds -
                            prepared.embeddingExtractionSeconds - clusteringSeconds;
    // Stage times that overlap can add up to more than the wall time; a negative or NaN remainder
    // is reported as zero.
    if (!(postProcessing >= 0)) postProcessing = 0;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(speakerDatabase);
    result.timings = PipelineTimings(models->compilationDuration, prepared.audioLoadingSeconds,
                                     prepared.segmentationSeconds, prepared.embeddingExtractionSeconds,
                                     clusteringSeconds, postProcessing);
    return result;
}

}  // namespace nimbrel
